#include "zemb/platform/file_writing.h"

#include <windows.h>

#include <climits>

#include "zemb/platform/win32/wide.h"

namespace zemb::platform {

UniqueFd CreateNewFile(const std::string& path) {
  // CREATE_NEW refuses any existing name, a link among them: nothing is ever
  // written through a link. The handle is not inherited by child processes.
  HANDLE file = ::CreateFileW(win32::Widen(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return UniqueFd(file == INVALID_HANDLE_VALUE ? kNoFile : file);
}

AppendResult AppendToFile(const char* path, const void* data, size_t size) {
  // Append-only access: every write lands at the end, whole.
  win32::Handle file(::CreateFileW(win32::Widen(path).c_str(), FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return AppendResult::kOpenFailed;
  DWORD written = 0;
  if (size > UINT_MAX ||
      !::WriteFile(file.get(), data, static_cast<DWORD>(size), &written, nullptr) ||
      written != size) {
    return AppendResult::kWriteFailed;
  }
  return AppendResult::kOk;
}

bool WriteAll(NativeFile fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = size > 1u << 30 ? 1u << 30 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(fd, bytes, chunk, &written, nullptr)) return false;
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes += written;
    size -= written;
  }
  return true;
}

// The index alone: a name can only stand for a file of its directory's
// volume (a rename never crosses volumes, and a link is opened as itself).
bool GetFileId(NativeFile fd, FileId& id) {
  uint64_t index = 0;
  if (!win32::FileIndex(fd, index)) return false;
  id.device = 0;
  id.inode = index;
  return true;
}

bool IsFile(const std::string& path, const FileId& id) {
  win32::Handle file(win32::OpenAsItself(path, FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (!file.valid()) return false;
  FileId found;
  return GetFileId(file.get(), found) && found == id;
}

}  // namespace zemb::platform
