// zemb.exe: the server with its operator window and tray icon.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "zemb/app/server_thread.h"
#include "zemb/app/window/operator_texts.h"
#include "zemb/app/window/win32/window_loop.h"
#include "zemb/app/window/server_console.h"
#include "zemb/app/window/window_role.h"
#include "zemb/platform/win32_view.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  // Another copy is running when its window exists: end at once, showing
  // nothing.
  if (FindWindowA(zemb::kWindowClass, zemb::kServerTitle) != nullptr) return 0;
  // One server per working directory: where another one (the service zembd,
  // as a rule) holds its lock, the window is that server's console.
  zemb::WindowRole role = zemb::ChooseWindowRole();
  if (role.kind == zemb::WindowRole::kConsole) {
    zemb::RunOperatorWindow(
        instance, show, nullptr, false,
        std::make_unique<zemb::ServerConsole>(zemb::ServerConsole::DefaultSources()));
  }
  if (role.kind == zemb::WindowRole::kNone) {
    // The lock file could not be opened, nor its holder told.
    const std::string text = "The server was not started.\n\n" + role.refusal;
    // Also on standard error, where a console (or a test) started it.
    std::fprintf(stderr, "zemb: %s\n", text.c_str());
    MessageBoxW(nullptr, zemb::platform::ToWide(text).c_str(),
                zemb::platform::ToWide(zemb::kServerTitle).c_str(), MB_OK | MB_ICONINFORMATION);
    return 1;
  }
  zemb::RunOperatorWindow(instance, show, [] { zemb::ServerMain(); });
}
