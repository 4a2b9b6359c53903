// zemb-window-preview.exe: the operator window with a few sample lines and no
// server, staying on screen (for looking at it and for pictures); with
// "--console", the console of the server of the current directory.
#include <windows.h>

#include <cstring>
#include <memory>

#include "zemb/app/window/preview_server.h"
#include "zemb/app/window/server_console.h"
#include "zemb/app/window/win32/window_loop.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int show) {
  if (command_line != nullptr && std::strstr(command_line, "--console") != nullptr) {
    zemb::RunOperatorWindow(
        instance, show, nullptr, /*stay_shown=*/true,
        std::make_unique<zemb::ServerConsole>(zemb::ServerConsole::DefaultSources()));
  }
  zemb::RunOperatorWindow(instance, show, zemb::PreviewServer, /*stay_shown=*/true);
}
