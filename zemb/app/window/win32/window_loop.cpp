#include "zemb/app/window/win32/window_loop.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "zemb/app/window/win32/main_window.h"
#include "zemb/platform/win32_view.h"

namespace zemb {

void RunOperatorWindow(HINSTANCE instance, int show, TThreadServer::Routine server_routine,
                       bool stay_shown, std::unique_ptr<ServerConsole> console) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  try {
    TfrmMain* window = TfrmMain::Create(instance, std::move(server_routine), std::move(console));
    if (!window) {
      throw std::runtime_error(platform::FromWide(platform::SystemErrorText(GetLastError())));
    }
    if (stay_shown) KillTimer(window->hwnd(), kTriconAnimation);
    ShowWindow(window->hwnd(), show);
    UpdateWindow(window->hwnd());
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  } catch (const std::exception& e) {
    MessageBoxW(nullptr, platform::ToWide(e.what(), CP_ACP).c_str(), L"ZEMB", MB_OK | MB_ICONERROR);
  }
  // The server thread and any workers are abandoned, not waited for: end the
  // process without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace zemb
