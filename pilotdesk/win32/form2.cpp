/*
 * Builds the desk's Win32 window and carries each request and answer through files. Create
 * registers the class once and makes the window. WM_CREATE then lays out DPI-scaled controls
 * filled from the samples and sets the date picker to today. A button press gathers the fields,
 * writes them to a scratch file, publishes that into the exchange directory by copy and rename,
 * deletes the scratch file and starts a one-second timer. Each tick hands the answer path, a text
 * converter and a Screen adapter to PollAnswer, whose callbacks stop the timer, show a message box
 * or fill one memo page.
 */
#include "pilotdesk/win32/form2.h"

#include <commctrl.h>

#include <memory>
#include <string>

#include "pilotdesk/desk_answer.h"
#include "pilotdesk/win32/form2_ids.h"
#include "zemb/platform/win32_view.h"

namespace zemb::pilotdesk {
namespace {

constexpr int kClientWidth = 682;
constexpr int kClientHeight = 386;
constexpr int kBevelHeight = 145;
constexpr UINT kPollMs = 1000;

// Closes a kernel handle on every path.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Gives the absolute form of `path` for error texts, or `path` itself when the call fails (0) or
// the result needs MAX_PATH characters or more, since the returned length is then only the size
// required.
std::wstring FullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full.data(), nullptr);
  if (length == 0 || length >= MAX_PATH) return path;
  full.resize(length);
  return full;
}

// Writes `bytes` to .\temp.txt; false with `error` set on failure (the file
// is then gone).
bool SaveTempFile(const std::string& bytes, std::wstring* error) {
  const std::wstring path = platform::ToWide(kTempFileName);
  // Opened with share mode 0 and CREATE_ALWAYS, so an existing file is truncated, while a
  // directory of that name makes creation fail.
  UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    *error = L"Cannot create file \"" + FullPath(path) + L"\". " +
             platform::SystemErrorText(GetLastError());
    return false;
  }
  DWORD written = 0;
  // A short write counts as a failure too, so a truncated scratch file is never copied on.
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    *error = L"Cannot write file \"" + FullPath(path) + L"\". " +
             platform::SystemErrorText(GetLastError());
    // The handle is closed first because it was opened without sharing, which would keep
    // DeleteFileW from removing the file.
    file.reset();
    DeleteFileW(path.c_str());
    return false;
  }
  return true;
}

// Copies .\temp.txt to `target` under a new name beside it (CopyFileW, which
// fails on any existing name, a planted link among them), then renames that
// over `target`: the peer never sees a partial request, and a link at
// `target` is replaced, not written through.
bool CopyIntoPlace(const std::wstring& target, std::wstring* error) {
  // The name is unique per process and tick. For example, target INTPOS.001 from process 1234 at
  // tick 5000 gives INTPOS.001.1234-5000 in the same directory, so the rename stays on one volume.
  const std::wstring part = target + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount());
  const std::wstring temp = platform::ToWide(kTempFileName);
  if (!CopyFileW(temp.c_str(), part.c_str(), TRUE)) {
    *error = L"cannot copy to " + part + L": " + platform::SystemErrorText(GetLastError());
    return false;
  }
  if (!MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    *error = L"cannot replace " + target + L": " + platform::SystemErrorText(GetLastError());
    DeleteFileW(part.c_str());
    return false;
  }
  return true;
}

// Joins with CRLF, which a multiline edit control needs for line breaks. No separator follows the
// last line, and an empty list gives an empty string.
std::wstring Lines(const std::vector<std::string>& lines) {
  std::wstring text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += L"\r\n";
    text += platform::ToWide(lines[i]);
  }
  return text;
}

}  // namespace

TForm2* TForm2::Create(HINSTANCE instance, const Samples& samples) {
  // Function-local flag, so the class is registered on the first call only. A failed registration
  // returns nullptr and leaves the system error for the caller to report.
  static bool registered = false;
  if (!registered) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = platform::ViewWindowProc<TForm2>;
    window_class.hInstance = instance;
    window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    window_class.lpszClassName = kForm2Class;
    if (!RegisterClassExW(&window_class)) return nullptr;
    registered = true;
  }
  return platform::CreateViewWindow(std::unique_ptr<TForm2>(new TForm2(instance, samples)),
                                    kForm2Class, kForm2Title, WS_OVERLAPPEDWINDOW, nullptr,
                                    instance);
}

LRESULT TForm2::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    // CreateControls must run first, because it sets dpi_ and font_ and creates the picker that
    // FormCreate fills.
    case WM_CREATE:
      CreateControls();
      FormCreate();
      return 0;
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        if (LOWORD(wparam) == kButton1) Button1Click();
        if (LOWORD(wparam) == kButton2) Button2Click();
      }
      return 0;
    case WM_NOTIFY: {
      const auto* note = reinterpret_cast<const NMHDR*>(lparam);
      // The tab index from TCM_GETCURSEL, 0 or 1, picks the memo ShowPage shows.
      if (note->idFrom == kPageControl1 && note->code == TCN_SELCHANGE) {
        ShowPage(static_cast<int>(SendMessageW(note->hwndFrom, TCM_GETCURSEL, 0, 0)));
      }
      return 0;
    }
    case WM_TIMER:
      if (wparam == kTimerResposta) TimerRespostaTimer();
      return 0;
    case WM_ACTIVATE:
      // The control that had the focus gets it back (the first at start).
      if (LOWORD(wparam) == WA_INACTIVE) {
        focused_ = GetFocus();
      } else {
        SetFocus(focused_ ? focused_ : GetDlgItem(hwnd_, kEdtCnpj));
      }
      return 0;
    case WM_DESTROY:
      // Every control shares this one font, so it is deleted only when the window goes.
      // PostQuitMessage then ends the message loop in WinMain.
      if (font_) DeleteObject(font_);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

// Positions and sizes are in 96-dpi units and are scaled with Scale; for example, 100 at 144 dpi
// becomes 150. Every control gets the form's font.
HWND TForm2::AddControl(const wchar_t* window_class, const std::wstring& text, DWORD style, int id,
                        int x, int y, int width, int height, DWORD ex_style) {
  HWND control = CreateWindowExW(ex_style, window_class, text.c_str(), WS_CHILD | WS_VISIBLE | style,
                                 Scale(x), Scale(y), Scale(width), Scale(height), hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_,
                                 nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  return control;
}

void TForm2::LabelledEdit(int id, const wchar_t* caption, const std::string& text, int x, int y,
                          int width, DWORD style) {
  // The label's id is derived from the edit's: kEdtCnpj (101) gives label 201. The edit sits 16
  // units under its label, with its text converted from the ANSI code page.
  AddControl(L"STATIC", caption, 0, kLabelBase + (id - kBevel1), x, y, width, 14);
  AddControl(L"EDIT", platform::ToWide(text, CP_ACP), WS_TABSTOP | ES_AUTOHSCROLL | style, id, x,
             y + 16, width, 21, WS_EX_CLIENTEDGE);
}

void TForm2::CreateControls() {
  // The screen DPI is read here, before any AddControl, because Scale uses it for every later
  // position.
  HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // An 8-point Tahoma. The negative height is in character pixels; at 96 dpi, MulDiv(8, 96, 72)
  // rounds 10.67 to 11.
  font_ = CreateFontW(-MulDiv(8, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                      DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");

  // Client area of 682 x 386 around the controls.
  RECT frame = {0, 0, Scale(kClientWidth), Scale(kClientHeight)};
  // Grows the rectangle to the window size for the current style, so that the client area, not the
  // whole window, gets the scaled size.
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE, 0);
  SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER);

  AddControl(L"STATIC", L"", SS_ETCHEDFRAME, kBevel1, 4, 4, kClientWidth - 8, kBevelHeight);
  // First row CNPJ, Usuário (the widest), Senha; second row Cartão,
  // No. Autorização, the date; the buttons at the right, "Recuperar" on top.
  LabelledEdit(kEdtCnpj, L"CNPJ", samples_.cnpj, 16, 24, 150);
  LabelledEdit(kEdtUsuario, L"Usu\u00E1rio", samples_.usuario, 178, 24, 250);
  LabelledEdit(kEdtSenha, L"Senha", samples_.senha, 440, 24, 110, ES_PASSWORD);
  LabelledEdit(kEdtCartao, L"Cart\u00E3o", samples_.cartao, 16, 84, 150);
  LabelledEdit(kEdtAutorizacao, L"No. Autoriza\u00E7\u00E3o", samples_.autorizacao, 178, 84, 250);
  // When the link control cannot be created, a plain static with the same id and text takes its
  // place.
  if (!AddControl(WC_LINK, L"Data Autoriza\u00E7\u00E3o", 0, kLinkLabel1, 440, 84, 110, 14)) {
    AddControl(L"STATIC", L"Data Autoriza\u00E7\u00E3o", 0, kLinkLabel1, 440, 84, 110, 14);
  }
  AddControl(DATETIMEPICK_CLASSW, L"", WS_TABSTOP | DTS_SHORTDATEFORMAT, kEdtData, 440, 100, 110,
             21);
  AddControl(L"BUTTON", L"Recuperar", WS_TABSTOP | BS_PUSHBUTTON, kButton1, 566, 38, 100, 25);
  AddControl(L"BUTTON", L"Confirmar", WS_TABSTOP | BS_PUSHBUTTON, kButton2, 566, 98, 100, 25);

  // The tab control starts below the bevel at 4 + 145 + 4 = 153, which leaves 386 - 153 - 4 = 229
  // units of height.
  const int top = 4 + kBevelHeight + 4;
  HWND pages = AddControl(WC_TABCONTROLW, L"", WS_CLIPSIBLINGS | WS_TABSTOP, kPageControl1, 4, top,
                          kClientWidth - 8, kClientHeight - top - 4);
  const wchar_t* captions[] = {L"Recuperacao", L"Confirma\u00E7\u00E3o"};
  for (int i = 0; i < 2; ++i) {
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = const_cast<wchar_t*>(captions[i]);
    SendMessageW(pages, TCM_INSERTITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
  }
  // The memos fill the tab's page area, above the tab control.
  RECT area;
  // GetWindowRect gives screen coordinates. Mapping both corners into the form's client area, then
  // TCM_ADJUSTRECT with FALSE, turns the tab's window rectangle into its display area, already in
  // pixels.
  GetWindowRect(pages, &area);
  MapWindowPoints(nullptr, hwnd_, reinterpret_cast<POINT*>(&area), 2);
  SendMessageW(pages, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  for (int memo : {kMemo1, kMemo2}) {
    // The memos are siblings of the tab control, not its children, and are created hidden;
    // ShowPage makes one of them visible.
    HWND edit = CreateWindowExW(
        WS_EX_CLIENTEDGE, L"EDIT", L"",
        WS_CHILD | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOVSCROLL |
            ES_AUTOHSCROLL | ES_WANTRETURN,
        area.left, area.top, area.right - area.left, area.bottom - area.top, hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(memo)), instance_, nullptr);
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    SetWindowPos(edit, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  ShowPage(0);
}

void TForm2::ShowPage(int page) {
  // Any page index other than 0 or 1 hides both memos.
  ShowWindow(GetDlgItem(hwnd_, kMemo1), page == 0 ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(hwnd_, kMemo2), page == 1 ? SW_SHOW : SW_HIDE);
}

void TForm2::FormCreate() {
  SYSTEMTIME today;
  GetLocalTime(&today);
  SendMessageW(GetDlgItem(hwnd_, kEdtData), DTM_SETSYSTEMTIME, GDT_VALID,
               reinterpret_cast<LPARAM>(&today));
}

std::string TForm2::ControlText(int id) const {
  return platform::FromWide(platform::WindowText(GetDlgItem(hwnd_, id)), CP_ACP);
}

std::string TForm2::DateText() const {
  SYSTEMTIME date{};
  SendMessageW(GetDlgItem(hwnd_, kEdtData), DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&date));
  wchar_t text[128] = {};
  // Formatted with the user's short date format into a 128-character buffer, so the request's date
  // text follows that locale setting.
  GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, text, 128, nullptr);
  return platform::FromWide(text, CP_ACP);
}

void TForm2::MessageBoxText(const std::wstring& text, UINT icon) {
  MessageBoxW(hwnd_, text.c_str(), kMessageBoxTitle, MB_OK | icon);
}

// Reads every field from the window, builds the request with RequestText and publishes it. The
// timer starts only after the copy has succeeded.
void TForm2::SendRequest(RequestKind kind) {
  RequestFields fields;
  fields.cnpj = ControlText(kEdtCnpj);
  fields.usuario = ControlText(kEdtUsuario);
  fields.senha = ControlText(kEdtSenha);
  fields.cartao = ControlText(kEdtCartao);
  fields.autorizacao = ControlText(kEdtAutorizacao);
  fields.data = DateText();

  std::wstring error;
  if (!SaveTempFile(RequestText(kind, fields), &error)) {
    MessageBoxText(error, MB_ICONERROR);
    return;
  }
  const bool copied =
      CopyIntoPlace(platform::ToWide(std::string(kExchangeDir) + kRequestName), &error);
  // The scratch file is removed whether or not the copy succeeded.
  DeleteFileW(platform::ToWide(kTempFileName).c_str());
  if (!copied) {
    // No request reached the peer, so there is nothing to wait for.
    MessageBoxText(L"Request not sent: " + error, MB_ICONERROR);
    return;
  }
  // SetTimer with an id already in use replaces that timer, so a second press restarts the
  // one-second poll rather than adding another.
  SetTimer(hwnd_, kTimerResposta, kPollMs, nullptr);
}

// Runs once per timer tick. Screen adapts the form to the DeskScreen callbacks PollAnswer makes:
// StopTimer kills the timer SendRequest started, page 0 fills kMemo1, and any other page fills
// kMemo2.
void TForm2::TimerRespostaTimer() {
  // The window as the poll sees it.
  class Screen : public DeskScreen {
   public:
    explicit Screen(TForm2& form) : form_(form) {}
    void StopTimer() override { KillTimer(form_.hwnd_, kTimerResposta); }
    void OperatorMessage(const std::string& text) override {
      form_.MessageBoxText(platform::ToWide(text), 0);
    }
    void ErrorMessage(const std::string& text) override {
      form_.MessageBoxText(platform::ToWide(text), MB_ICONERROR);
    }
    void ShowMemo(int page, const std::vector<std::string>& lines) override {
      form_.ShowLines(page == 0 ? kMemo1 : kMemo2, lines);
    }

   private:
    TForm2& form_;
  } screen(*this);
  PollAnswer(std::string(kExchangeDir) + kAnswerName,
             [](std::string_view text) {
               // Converts answer text from the ANSI code page to wide text, then back with
               // FromWide's default code page.
               return platform::FromWide(platform::ToWide(text, CP_ACP));
             },
             screen);
}

void TForm2::ShowLines(int memo, const std::vector<std::string>& lines) {
  SetWindowTextW(GetDlgItem(hwnd_, memo), Lines(lines).c_str());
}

}  // namespace zemb::pilotdesk
