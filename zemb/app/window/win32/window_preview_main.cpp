// zemb-window-preview.exe: the operator window with a few sample lines and no
// server, staying on screen (for looking at it and for pictures).
#include <windows.h>

#include "zemb/app/window/preview_server.h"
#include "zemb/app/window/win32/window_loop.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  zemb::RunOperatorWindow(instance, show, zemb::PreviewServer, /*stay_shown=*/true);
}
