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

namespace {

// This program's name ("zemb"), for the line on standard error.
std::string ProgramName() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  if (name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0) {
    name.resize(name.size() - 4);
  }
  return name.empty() ? "zemb" : platform::FromWide(name);
}

}  // namespace

void RunOperatorWindow(HINSTANCE instance, int show, TThreadServer::Routine server_routine,
                       bool stay_shown, std::unique_ptr<ServerConsole> console) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  int status = 0;
  try {
    TfrmMain* window = TfrmMain::Create(instance, std::move(server_routine), std::move(console));
    if (!window) {
      const DWORD error = GetLastError();
      // Without a display (Wine without X) the window is destroyed as it is
      // made, with no error code.
      throw std::runtime_error(
          error == 0
              ? std::string("cannot open the window (is there a desktop to show it on?)")
              : "cannot open the window: " + platform::FromWide(platform::SystemErrorText(error)));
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
    status = 1;
    // Also on standard error: without a desktop the message box fails.
    std::fprintf(stderr, "%s: %s\n", ProgramName().c_str(), e.what());
    std::fflush(stderr);
    MessageBoxW(nullptr, platform::ToWide(e.what(), CP_ACP).c_str(), L"ZEMB", MB_OK | MB_ICONERROR);
  }
  // The server thread and any workers are abandoned, not waited for: end the
  // process without running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace zemb
