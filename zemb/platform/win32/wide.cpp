/*
 * Converts between the server's Windows-1252 text and the UTF-16 the system calls take, and wraps
 * the file queries the Windows backend needs. These are opening a path without following links,
 * reading a file's index on its volume, checking that a handle is a plain disk file, this
 * program's path and appending a directory separator.
 */
#include "zemb/platform/win32/wide.h"

#include <winternl.h>

#include <vector>

namespace zemb::platform::win32 {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  // An explicit length converts embedded nulls too, and the result carries no terminator.
  const int length = ::MultiByteToWideChar(1252, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(1252, 0, text.data(), size, wide.data(), length);
  return wide;
}

bool Narrow(const wchar_t* text, std::string& out) {
  out.clear();
  // `text` must not be null; empty input succeeds with an empty result.
  if (text[0] == L'\0') return true;
  BOOL lossy = FALSE;
  const int length =
      ::WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, text, -1, nullptr, 0, nullptr, &lossy);
  if (length <= 0 || lossy) return false;
  std::vector<char> bytes(static_cast<size_t>(length));
  ::WideCharToMultiByte(1252, WC_NO_BEST_FIT_CHARS, text, -1, bytes.data(), length, nullptr,
                        &lossy);
  if (lossy) return false;
  out.assign(bytes.data());
  return true;
}

HANDLE OpenAsItself(const std::string& path, DWORD access, DWORD share) {
  // An empty path opens the current directory; FILE_FLAG_BACKUP_SEMANTICS is what lets a directory
  // be opened at all.
  return ::CreateFileW(Widen(path.empty() ? "." : path).c_str(), access, share, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

bool FileIndex(HANDLE handle, uint64_t& index) {
  IO_STATUS_BLOCK status;
  FILE_INTERNAL_INFORMATION info;
  if (!NT_SUCCESS(::NtQueryInformationFile(handle, &status, &info, sizeof info,
                                           static_cast<FILE_INFORMATION_CLASS>(6)))) {
    return false;  // 6: FileInternalInformation
  }
  index = static_cast<uint64_t>(info.IndexNumber.QuadPart);
  return true;
}

bool IsPlainFile(HANDLE handle) {
  if (::GetFileType(handle) != FILE_TYPE_DISK) return false;
  // The attributes alone: GetFileInformationByHandle also asks for the
  // volume's serial number, a round trip to another process under Wine.
  FILE_BASIC_INFO info;
  if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info)) return false;
  return (info.FileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::wstring ProgramPath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return L"";
    // A truncated name returns the buffer's full size, so the buffer doubles and the call repeats,
    // 260 then 520.
    if (length < path.size()) return std::wstring(path.data(), length);
    path.resize(path.size() * 2);
  }
}

std::string WithSeparator(const std::string& directory) {
  // An empty directory stays empty, so a file name appended to it stays relative.
  if (directory.empty() || directory.back() == '\\' || directory.back() == '/') return directory;
  return directory + '\\';
}

}  // namespace zemb::platform::win32
