#ifndef ZEMB_APP_WINDOW_WIN32_MAIN_WINDOW_H_
#define ZEMB_APP_WINDOW_WIN32_MAIN_WINDOW_H_

#include <windows.h>

#include <shellapi.h>

#include <memory>
#include <string>

#include "zemb/app/window/operator_lines.h"
#include "zemb/app/window/operator_state.h"
#include "zemb/app/window/server_console.h"
#include "zemb/app/window/thread_server.h"
#include "zemb/platform/win32_view.h"

namespace zemb {

// Messages and identifiers of the Win32 window that another process may use
// (the tests): the tray icon's callback message and identifier, the menu
// commands.
inline constexpr UINT kTrayMessage = WM_APP + 1;
inline constexpr UINT kLinesMessage = WM_APP + 2;
inline constexpr UINT kTrayIconId = 1;
enum MenuCommand : UINT { kSair1 = 101, kAbrirZEMB, kFecharZEMB };
enum TimerId : UINT_PTR { kTimer1 = 1, kTriconAnimation = 2 };
inline constexpr int kLbmainId = 100;

// The operator window in Win32, a top-level window of class "TfrmMain" titled
// "Servidor ZEMB V00.68": the list box `lbmain` of the latest log lines, the
// main menu, the tray icon with its pop-up menu and its hint of the counts,
// `Timer1`. It minimises itself into the tray about a second after start,
// starts the server thread, and closes the program once that thread has
// ended. What it shows and when comes from OperatorLines and OperatorState.
// As the console of a server of another process (`console`) it starts no
// server thread: every Timer1 tick shows what the console read, and closing
// ends this program only.
//
// Thread-safety: everything runs on the window's thread; the logging threads
// reach it only through OperatorLines, which posts kLinesMessage.
class TfrmMain {
 public:
  // Registers the class and creates the window (hidden); FormCreate runs
  // here. Null on failure (GetLastError tells why).
  static TfrmMain* Create(HINSTANCE instance, TThreadServer::Routine server_routine,
                          std::unique_ptr<ServerConsole> console = nullptr);
  HWND hwnd() const { return hwnd_; }
  // The tray icon's tool tip as last set.
  std::wstring TrayTip() const { return tricon_.szTip; }

 private:
  TfrmMain(HINSTANCE instance, TThreadServer::Routine server_routine,
           std::unique_ptr<ServerConsole> console);
  template <typename View>
  friend LRESULT CALLBACK platform::ViewWindowProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  void CreateComponents();
  bool ShowTrayIcon();
  void HideTrayIcon();
  void ShowLines();
  void PopUp();
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

  // Handlers.
  void FormCreate();
  void OnMinimize();
  void triconAnimate();
  void triconClick();
  void abrirZEMBClick() { triconClick(); }
  void FecharZEMBClick();
  void Sair1Click() { FecharZEMBClick(); }
  void Timer1Timer();
  void UpdateTrayHint();

  HINSTANCE instance_;
  const TThreadServer::Routine server_routine_;
  std::unique_ptr<ServerConsole> console_;
  HWND hwnd_ = nullptr;
  HWND lbmain_ = nullptr;
  HMENU PopupMenu1_ = nullptr;
  HFONT font_ = nullptr;
  HICON icon_ = nullptr;
  int dpi_ = 96;
  UINT taskbar_created_ = 0;
  NOTIFYICONDATAW tricon_{};
  bool tray_shown_ = false;
  std::unique_ptr<OperatorState> state_;
  std::unique_ptr<OperatorLines> lines_;
  std::unique_ptr<TThreadServer> server_thread_;
};

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_WIN32_MAIN_WINDOW_H_
