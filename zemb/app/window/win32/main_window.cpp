/*
 * Win32 view of the operator window. Create() registers the class, builds the main menu and makes
 * the window; Handle() routes its messages. WM_CREATE builds the list box, the tray menu and the
 * tray icon's data, then FormCreate() creates the OperatorState and an OperatorLines whose wake
 * posts kLinesMessage. It also starts both timers, and either ticks a ServerConsole or starts the
 * server thread. Timer1 then closes the window once the server ended (or ticks the console) and
 * refreshes the tray hint. kLinesMessage drains the gathered lines into the list box.
 */
#include "zemb/app/window/win32/main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <utility>

#include "zemb/app/server_thread.h"
#include "zemb/app/window/operator_texts.h"
#include "zemb/core/server_counters.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/win32_view.h"

namespace zemb {
namespace {

// Must equal kWindowClass, so that a FindWindowA search for the window class finds this window.
constexpr wchar_t kClassName[] = L"TfrmMain";  // kWindowClass, for FindWindowA
constexpr int kItemHeight = 13;
// A negative height asks for that character height in logical units; Scale() adjusts it to the
// screen's DPI.
constexpr int kFontHeight = -11;  // Tahoma

std::wstring Wide(const char* utf8) { return platform::ToWide(utf8); }

}  // namespace

TfrmMain::TfrmMain(HINSTANCE instance, TThreadServer::Routine server_routine,
                   std::unique_ptr<ServerConsole> console)
    : instance_(instance),
      server_routine_(std::move(server_routine)),
      console_(std::move(console)) {}

TfrmMain* TfrmMain::Create(HINSTANCE instance, TThreadServer::Routine server_routine,
                           std::unique_ptr<ServerConsole> console) {
  HICON icon = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = platform::ViewWindowProc<TfrmMain>;
  window_class.hInstance = instance;
  window_class.hIcon = icon;
  window_class.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                       GetSystemMetrics(SM_CXSMICON),
                                                       GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = kClassName;
  // An already registered class is accepted, so Create can run more than once in one process.
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return nullptr;
  }

  // MainMenu1: "&Arquivo" with "&Sair".
  HMENU main_menu = CreateMenu();
  HMENU arquivo = CreatePopupMenu();
  AppendMenuW(arquivo, MF_STRING, kSair1, Wide(kSairText).c_str());
  AppendMenuW(main_menu, MF_POPUP, reinterpret_cast<UINT_PTR>(arquivo), Wide(kArquivoText).c_str());

  auto window = std::unique_ptr<TfrmMain>(
      new TfrmMain(instance, std::move(server_routine), std::move(console)));
  window->icon_ = icon;
  TfrmMain* made =
      platform::CreateViewWindow(std::move(window), kClassName, Wide(kServerTitle).c_str(),
                                 WS_OVERLAPPEDWINDOW, main_menu, instance);
  // Keeps the caller's view of the failure: the menu is destroyed only if it still exists, and the
  // original last error is restored afterwards.
  if (!made) {
    // A window destroyed while being made has destroyed its menu already.
    const DWORD error = GetLastError();
    if (IsMenu(main_menu)) DestroyMenu(main_menu);
    SetLastError(error);
  }
  return made;
}

LRESULT TfrmMain::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE:
      CreateComponents();
      FormCreate();
      return 0;
    case WM_SIZE:
      // The list box always fills the client area, whose new width and height are in lparam.
      MoveWindow(lbmain_, 0, 0, LOWORD(lparam), HIWORD(lparam), TRUE);
      if (wparam == SIZE_MINIMIZED) OnMinimize();
      return 0;
    case WM_TIMER:
      // Both timers share WM_TIMER and are told apart by their ids.
      if (wparam == kTimer1) Timer1Timer();
      if (wparam == kTriconAnimation) triconAnimate();
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kSair1:
          Sair1Click();
          break;
        case kAbrirZEMB:
          abrirZEMBClick();
          break;
        case kFecharZEMB:
          FecharZEMBClick();
          break;
      }
      return 0;
    case kTrayMessage:
      // For the tray callback, the low word of lparam holds the mouse or menu message.
      switch (LOWORD(lparam)) {
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
          triconClick();
          break;
        case WM_RBUTTONUP:
        case WM_CONTEXTMENU:
          PopUp();
          break;
      }
      return 0;
    case kLinesMessage:
      ShowLines();
      return 0;
    // The close button ends the program like "Encerrar ZEMB" instead of the default handling.
    case WM_CLOSE:
      FecharZEMBClick();
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd_, kTimer1);
      KillTimer(hwnd_, kTriconAnimation);
      HideTrayIcon();
      lines_.reset();  // no logging thread inside the sink from here on
      if (PopupMenu1_) DestroyMenu(PopupMenu1_);
      if (font_) DeleteObject(font_);
      // Ends the message loop.
      PostQuitMessage(0);
      return 0;
  }
  // The task bar came back (Explorer restarted): the icon goes back too.
  if (message == taskbar_created_ && taskbar_created_ != 0 && tray_shown_) {
    ShowTrayIcon();
    return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void TfrmMain::CreateComponents() {
  HDC screen = GetDC(nullptr);
  // The screen's vertical DPI, which Scale() uses for every size below.
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  font_ = CreateFontW(Scale(kFontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");

  // Client area of 649 x 465 below the menu bar, centred on the desktop.
  RECT frame = {0, 0, Scale(kClientWidth), Scale(kClientHeight)};
  // Grows the rectangle from the wanted client size to the outer frame, including the menu bar
  // (TRUE).
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, TRUE, 0);
  RECT desktop;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &desktop, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // Centres the frame in the work area, which excludes the task bar.
  SetWindowPos(hwnd_, nullptr, desktop.left + (desktop.right - desktop.left - width) / 2,
               desktop.top + (desktop.bottom - desktop.top - height) / 2, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE);

  lbmain_ = CreateWindowExW(
      0, L"LISTBOX", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY, 0,
      0, Scale(kClientWidth), Scale(kClientHeight), hwnd_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLbmainId)), instance_, nullptr);
  SendMessageW(lbmain_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  SendMessageW(lbmain_, LB_SETITEMHEIGHT, 0, Scale(kItemHeight));

  // PopupMenu1: "&Abrir janela ZEMB" (default, bold), separator, "&Encerrar ZEMB".
  PopupMenu1_ = CreatePopupMenu();
  AppendMenuW(PopupMenu1_, MF_STRING, kAbrirZEMB, Wide(kAbrirText).c_str());
  AppendMenuW(PopupMenu1_, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(PopupMenu1_, MF_STRING, kFecharZEMB, Wide(kEncerrarText).c_str());
  // The default item is drawn bold.
  SetMenuDefaultItem(PopupMenu1_, kAbrirZEMB, FALSE);

  tricon_.cbSize = sizeof tricon_;
  tricon_.hWnd = hwnd_;
  tricon_.uID = kTrayIconId;
  tricon_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  tricon_.uCallbackMessage = kTrayMessage;
  tricon_.hIcon = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), LR_SHARED));
  const std::wstring hint = Wide(kTrayHintText);
  // At most the buffer size minus one characters are copied, leaving room for the terminator.
  hint.copy(tricon_.szTip, std::size(tricon_.szTip) - 1);
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
}

bool TfrmMain::ShowTrayIcon() {
  // tray_shown_ records whether the shell took the icon; HideTrayIcon, the hint update and the
  // TaskbarCreated handler depend on it.
  tray_shown_ = Shell_NotifyIconW(NIM_ADD, &tricon_) != FALSE;
  return tray_shown_;
}

void TfrmMain::HideTrayIcon() {
  if (tray_shown_) Shell_NotifyIconW(NIM_DELETE, &tricon_);
  tray_shown_ = false;
}

void TfrmMain::FormCreate() {
  // A desktop without a notification area refuses the icon.
  state_ = std::make_unique<OperatorState>(ShowTrayIcon());
  HWND hwnd = hwnd_;
  // The wake may run on any logging thread, so it only posts a message and captures the handle by
  // value.
  lines_ = std::make_unique<OperatorLines>([hwnd] { PostMessageW(hwnd, kLinesMessage, 0, 0); });
  // The animation timer is killed on its first tick, so the window minimises itself about kTickMs
  // (1000 ms) after creation.
  SetTimer(hwnd_, kTriconAnimation, kTickMs, nullptr);
  state_->Start();
  // Timer1 starts only after Start() has cleared the ended flag.
  SetTimer(hwnd_, kTimer1, kTickMs, nullptr);
  if (console_) {
    // In console mode no server thread is started; the first tick shows the console's lines and
    // hint at once.
    console_->Tick();
    UpdateTrayHint();
    return;
  }
  // The thread gets its own share of the flag because it is never joined.
  server_thread_ = std::make_unique<TThreadServer>(server_routine_, state_->server_ended_flag());
}

void TfrmMain::OnMinimize() {
  // Hiding the minimised window takes its task-bar button away; without a
  // notification area it stays in the task bar, or it could not come back.
  if (state_->HideWhenMinimised()) ShowWindow(hwnd_, SW_HIDE);
}

void TfrmMain::triconAnimate() {
  KillTimer(hwnd_, kTriconAnimation);
  // Only the first tick acts. Without a tray the icon is not added again, and the window still
  // minimises but stays in the task bar.
  if (!state_->TakeAnimationTick()) return;
  HideTrayIcon();
  if (state_->tray_available()) ShowTrayIcon();
  ShowWindow(hwnd_, SW_MINIMIZE);
}

void TfrmMain::triconClick() {
  ShowWindow(hwnd_, SW_RESTORE);
  SetForegroundWindow(hwnd_);
}

void TfrmMain::PopUp() {
  POINT at;
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if its owner is in
  // the foreground.
  SetForegroundWindow(hwnd_);
  TrackPopupMenu(PopupMenu1_, TPM_RIGHTBUTTON, at.x, at.y, 0, hwnd_, nullptr);
  // Posting WM_NULL after the menu closes is the usual Win32 step that lets a tray menu work
  // properly the next time.
  PostMessageW(hwnd_, WM_NULL, 0, 0);
}

void TfrmMain::FecharZEMBClick() { DestroyWindow(hwnd_); }

void TfrmMain::Timer1Timer() {
  if (console_) {
    console_->Tick();  // the server's lines; it ends with its own process
  } else if (state_->CloseOnTimer1()) {
    FecharZEMBClick();
    return;
  }
  UpdateTrayHint();
}

void TfrmMain::UpdateTrayHint() {
  std::string hint;
  // A console's hint comes from the process it shows and that process's counts; otherwise the hint
  // uses a snapshot of this process's global counters.
  const bool changed =
      console_
          ? state_->RefreshConsoleHint(console_->server().has_value(), console_->counts(), &hint)
          : state_->RefreshHint(ServerCounters::Global().Snapshot(platform::TickCount()), &hint);
  if (!changed) return;
  const std::wstring wide = platform::ToWide(hint);
  // The whole buffer is zeroed first, so a shorter hint leaves none of the old text behind; longer
  // hints are truncated.
  std::fill(std::begin(tricon_.szTip), std::end(tricon_.szTip), L'\0');
  wide.copy(tricon_.szTip, std::size(tricon_.szTip) - 1);
  if (tray_shown_) Shell_NotifyIconW(NIM_MODIFY, &tricon_);
}

void TfrmMain::ShowLines() {
  const OperatorLines::Update update = lines_->Take();
  // With no lines there is nothing to add and nothing to scroll to.
  if (update.lines.empty()) return;
  // Redrawing is switched off so a batch of lines repaints once instead of once per line.
  SendMessageW(lbmain_, WM_SETREDRAW, FALSE, 0);
  if (update.clear) SendMessageW(lbmain_, LB_RESETCONTENT, 0, 0);
  for (const std::string& line : update.lines) {
    const std::wstring text = platform::ToWide(line);
    SendMessageW(lbmain_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
  }
  const LRESULT count = SendMessageW(lbmain_, LB_GETCOUNT, 0, 0);
  // Scrolls so the newest line, at index count - 1, is visible.
  SendMessageW(lbmain_, LB_SETTOPINDEX, static_cast<WPARAM>(count - 1), 0);
  SendMessageW(lbmain_, WM_SETREDRAW, TRUE, 0);
  // Redrawing was off, so the list box is repainted explicitly.
  InvalidateRect(lbmain_, nullptr, TRUE);
}

}  // namespace zemb
