#include "zemb/platform/error_text.h"

#include <windows.h>

#include "zemb/platform/win32/wide.h"

namespace zemb::platform {

// The system's message for a system or Winsock code, in Windows-1252 like
// every text of the server, without its line end.
std::string ErrorText(int error_number) {
  wchar_t buffer[512];
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error_number), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
      sizeof buffer / sizeof buffer[0], nullptr);
  std::string text;
  if (length == 0 || !win32::Narrow(buffer, text)) {
    return "error " + std::to_string(error_number);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                           text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

// Host lookups fail with Winsock codes, system codes like any other.
std::string LookUpErrorText(int code) { return ErrorText(code); }

}  // namespace zemb::platform
