#ifndef PILOTDESK_WIN32_FORM2_H_
#define PILOTDESK_WIN32_FORM2_H_

#include <windows.h>

#include <string>
#include <vector>

#include "pilotdesk/desk_request.h"
#include "zemb/platform/win32_view.h"
#include "pilotdesk/samples.h"

namespace zemb::pilotdesk {

// The desk client's window in Win32, native controls: labelled edit boxes, a
// date-time picker, a link label, two buttons, a bevel, a tab control with
// two memo pages and a one-second timer. A button writes a retrieval or
// confirmation request (RequestText) as INTPOS.001 into c:\temp\quorvel\ and
// starts the poll for the peer's INTPOS.002, shown (ReadAnswer) as an
// operator message or on one of the two pages.
// Lives in the GUI thread; each control's identifier is in form2_ids.h.
class TForm2 {
 public:
  // Registers the window class once and creates the window (hidden).
  static TForm2* Create(HINSTANCE instance, const Samples& samples);
  HWND hwnd() const { return hwnd_; }

 private:
  TForm2(HINSTANCE instance, const Samples& samples) : instance_(instance), samples_(samples) {}
  template <typename View>
  friend LRESULT CALLBACK platform::ViewWindowProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  void CreateControls();
  HWND AddControl(const wchar_t* window_class, const std::wstring& text, DWORD style, int id,
                  int x, int y, int width, int height, DWORD ex_style = 0);
  void LabelledEdit(int id, const wchar_t* caption, const std::string& text, int x, int y,
                    int width, DWORD style = 0);
  void ShowPage(int page);
  int Scale(int pixels) const { return MulDiv(pixels, dpi_, 96); }

  // Handlers.
  void FormCreate();
  void Button1Click() { SendRequest(RequestKind::kRetrieval); }
  void Button2Click() { SendRequest(RequestKind::kConfirmation); }
  void TimerRespostaTimer();

  void SendRequest(RequestKind kind);
  std::string ControlText(int id) const;
  std::string DateText() const;
  void ShowLines(int memo, const std::vector<std::string>& lines);
  void MessageBoxText(const std::wstring& text, UINT icon);

  HINSTANCE instance_;
  Samples samples_;
  HWND hwnd_ = nullptr;
  HWND focused_ = nullptr;
  HFONT font_ = nullptr;
  int dpi_ = 96;
};

}  // namespace zemb::pilotdesk

#endif  // PILOTDESK_WIN32_FORM2_H_
