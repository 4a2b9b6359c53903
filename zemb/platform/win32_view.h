#ifndef ZEMB_PLATFORM_WIN32_VIEW_H_
#define ZEMB_PLATFORM_WIN32_VIEW_H_

// Windows only, for the Win32 views of the window programs: the conversions
// between the 8-bit texts of the code and the UTF-16 of the wide (W)
// functions, and the window procedure that hands messages to a view object.

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

namespace zemb::platform {

// `text` in `code_page` (CP_UTF8, CP_ACP, 1252...) as UTF-16.
inline std::wstring ToWide(std::string_view text, UINT code_page = CP_UTF8) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), length);
  return wide;
}

// UTF-16 as `code_page` text; characters the code page lacks become '?'.
inline std::string FromWide(std::wstring_view wide, UINT code_page = CP_UTF8) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      WideCharToMultiByte(code_page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
  return text;
}

// A window's text.
inline std::wstring WindowText(HWND window) {
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The system's message for `error` (a GetLastError code), without the line
// end.
inline std::wstring SystemErrorText(DWORD error) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = length ? std::wstring(buffer, length) : L"error " + std::to_wstring(error);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return text;
}

// The window procedure of a view class `View`, whose windows
// CreateViewWindow makes: the window takes the view at WM_NCCREATE (the view
// gets its window in `View::hwnd_`), hands every later message to
// `View::Handle`, and deletes the view at WM_NCDESTROY.
template <typename View>
LRESULT CALLBACK ViewWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* owner = static_cast<std::unique_ptr<View>*>(
        reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    View* view = owner->release();
    view->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  }
  auto* view = reinterpret_cast<View*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!view) return DefWindowProcW(hwnd, message, wparam, lparam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    std::unique_ptr<View> owned(view);
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  return view->Handle(message, wparam, lparam);
}

// Creates a top-level window of `class_name` (its procedure
// ViewWindowProc<View>) for `view`. The window owns the view from
// WM_NCCREATE on, also where the creation fails after that (a window
// destroyed while it is being made, as without a display): it is deleted
// exactly once, by the window or here. The view, or null when no window was
// made (GetLastError says why).
template <typename View>
View* CreateViewWindow(std::unique_ptr<View> view, const wchar_t* class_name, const wchar_t* title,
                       DWORD style, HMENU menu, HINSTANCE instance) {
  View* const made = view.get();
  HWND hwnd = CreateWindowExW(0, class_name, title, style, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, menu, instance, &view);
  if (hwnd) return made;
  const DWORD error = GetLastError();
  view.reset();  // not taken by the window, or already deleted by it
  SetLastError(error);
  return nullptr;
}

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_WIN32_VIEW_H_
