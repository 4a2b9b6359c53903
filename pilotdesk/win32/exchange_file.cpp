// The exchange-file calls of pilotdesk-peer on Windows (paths in the ANSI
// code page).
#include <windows.h>
// windows.h names ReplaceFileA/W so; ours is another function.
#undef ReplaceFile

#include "pilotdesk/exchange_file.h"

#include <memory>

namespace zemb::pilotdesk {
namespace {

// Lets unique_ptr own a HANDLE. INVALID_HANDLE_VALUE is skipped because CreateFileA returns it,
// not null, on failure.
struct HandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Must be called right after the failing call, before anything else resets the last-error code.
// The trailing CR LF that FormatMessageA adds is trimmed.
std::string Reason(const char* what, const std::string& path) {
  const DWORD error = GetLastError();
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  return std::string(what) + " " + path + ": " + std::string(text, length);
}

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error) {
  // A new name (CREATE_NEW never opens an existing file or a link), written,
  // then renamed over `path`.
  const std::string temp =
      path + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount());
  {
    // The process id and tick count make a clash unlikely; if one happens, CREATE_NEW fails
    // instead of overwriting.
    UniqueHandle file(CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
      *error = Reason("cannot create a file beside", path);
      return false;
    }
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) ||
        written != bytes.size()) {
      *error = Reason("cannot write", temp);
      // The handle is closed first because the file was opened with no sharing, and DeleteFileA
      // would fail while it is open.
      file.reset();
      DeleteFileA(temp.c_str());
      return false;
    }
  }
  // MOVEFILE_REPLACE_EXISTING lets the rename overwrite an existing answer file.
  if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    *error = Reason("cannot replace", path);
    DeleteFileA(temp.c_str());
    return false;
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    *error = Reason("cannot open", path);
    return false;
  }
  bytes->clear();
  char buffer[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr)) {
      *error = Reason("cannot read", path);
      return false;
    }
    // ReadFile reporting zero bytes marks the end of the file, so an empty file yields an empty
    // string.
    if (n == 0) return true;
    bytes->append(buffer, n);
  }
}

}  // namespace zemb::pilotdesk
