// zemb.exe: the server with its operator window and tray icon.
#include <windows.h>

#include <cstdio>
#include <string>

#include "zemb/app/server_thread.h"
#include "zemb/app/window/operator_texts.h"
#include "zemb/app/window/win32/window_loop.h"
#include "zemb/platform/single_instance.h"
#include "zemb/platform/win32_view.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  // Another copy is running when its window exists: end at once, showing
  // nothing.
  if (FindWindowA(zemb::kWindowClass, zemb::kServerTitle) != nullptr) return 0;
  // One server per working directory: where another one (the service zembd,
  // as a rule) holds its lock, say so and end without starting a second one
  // on the same directories.
  std::string refusal;
  auto lock = zemb::platform::SingleInstanceLock::Acquire(&refusal);
  if (lock == nullptr) {
    const std::string text =
        "The server was not started: another server already serves this working directory "
        "(the service zembd, when it runs). Its lines are in the log directory (Errlog of "
        "zemb.ini); its counts: zemb-status --file zembd.status.\n\n" +
        refusal;
    // Also on standard error, where a console (or a test) started it.
    std::fprintf(stderr, "zemb: %s\n", text.c_str());
    MessageBoxW(nullptr, zemb::platform::ToWide(text).c_str(),
                zemb::platform::ToWide(zemb::kServerTitle).c_str(), MB_OK | MB_ICONINFORMATION);
    return 1;
  }
  zemb::RunOperatorWindow(instance, show, [] { zemb::ServerMain(); });
}
