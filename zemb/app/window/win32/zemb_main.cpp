// zemb.exe: the server with its operator window and tray icon.
#include <windows.h>

#include "zemb/app/server_thread.h"
#include "zemb/app/window/operator_texts.h"
#include "zemb/app/window/win32/window_loop.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  // Another copy is running when its window exists: end at once, showing
  // nothing.
  if (FindWindowA(zemb::kWindowClass, zemb::kServerTitle) != nullptr) return 0;
  zemb::RunOperatorWindow(instance, show, [] { zemb::ServerMain(); });
}
