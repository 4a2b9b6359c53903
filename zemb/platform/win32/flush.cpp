#include "zemb/platform/flush.h"

#include <windows.h>

#include "zemb/platform/win32/wide.h"

namespace zemb::platform {

bool SyncFile(NativeFile fd) {
  internal::CountFileFlush();
  return ::FlushFileBuffers(fd) != 0;
}

// Windows has no flush of the data alone.
bool SyncFileData(NativeFile fd) {
  internal::CountFileFlush();
  return ::FlushFileBuffers(fd) != 0;
}

bool SyncOpenDirectory(NativeFile fd) {
  internal::CountDirectoryFlush();
  // A directory's entries are in the file system's journal; not every file
  // system flushes a directory handle, and none needs it.
  ::FlushFileBuffers(fd);
  return true;
}

bool SyncDirectory(const std::string& path) {
  win32::Handle directory(win32::OpenAsItself(
      path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (!directory.valid()) return false;
  return SyncOpenDirectory(directory.get());
}

}  // namespace zemb::platform
