/*
 * Each file or directory sync is counted as a flush before it is passed to fsync or fdatasync. A
 * directory can also be opened by path so its entries can be flushed.
 */
#include "zemb/platform/flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "zemb/platform/unique_fd.h"

namespace zemb::platform {

bool SyncFile(int fd) {
  internal::CountFileFlush();
  return ::fsync(fd) == 0;
}

bool SyncFileData(int fd) {
  internal::CountFileFlush();
  return ::fdatasync(fd) == 0;
}

bool SyncOpenDirectory(int fd) {
  internal::CountDirectoryFlush();
  // EINVAL from fsync on a directory counts as success, so a file system that cannot sync
  // directories does not fail the caller.
  return ::fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot
}

// An empty path means the current directory, and O_NOFOLLOW refuses a symlink as the last
// component.
bool SyncDirectory(const std::string& path) {
  UniqueFd dir(
      ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!dir.valid()) return false;
  return SyncOpenDirectory(dir.get());
}

}  // namespace zemb::platform
