// pilotdesk: the desk test client's window (Win32).

#include <windows.h>

#include <commctrl.h>

#include <string>

#include "pilotdesk/samples.h"
#include "pilotdesk/win32/form2.h"
#include "pilotdesk/win32/form2_ids.h"
#include "zemb/platform/win32_view.h"

namespace {

// pilotdesk.ini beside the program.
std::string SamplesPath() {
  // Takes the program's own path, keeps it up to the last slash or backslash, appends
  // pilotdesk.ini and converts the result to the ANSI code page.
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, path.data(), MAX_PATH);
  path.resize(length);
  path.erase(path.find_last_of(L"\\/") + 1);
  return zemb::platform::FromWide(path + L"pilotdesk.ini", CP_ACP);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  // The picker, tab and link classes are registered before Create, so the controls can be made
  // during WM_CREATE.
  INITCOMMONCONTROLSEX controls{sizeof controls,
                                ICC_STANDARD_CLASSES | ICC_DATE_CLASSES | ICC_TAB_CLASSES |
                                    ICC_LINK_CLASS};
  InitCommonControlsEx(&controls);

  using zemb::pilotdesk::TForm2;
  TForm2* form = TForm2::Create(instance, zemb::pilotdesk::LoadSamples(SamplesPath()));
  if (!form) {
    MessageBoxW(nullptr, zemb::platform::SystemErrorText(GetLastError()).c_str(),
                zemb::pilotdesk::kMessageBoxTitle, MB_OK | MB_ICONERROR);
    return 1;
  }
  HWND window = form->hwnd();
  ShowWindow(window, show);
  UpdateWindow(window);

  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on error, and both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    // IsDialogMessageW moves the focus with Tab between WS_TABSTOP controls; a message it handles
    // is not dispatched again.
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
