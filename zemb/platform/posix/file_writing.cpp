/*
 * Helpers for writing files through raw descriptors: exclusive creation, a one-shot append, a
 * write loop that survives partial and interrupted writes, and a device-and-inode identity for
 * checking later that a name still leads to the same file.
 */
#include "zemb/platform/file_writing.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zemb::platform {

UniqueFd CreateNewFile(const std::string& path) {
  // O_EXCL fails when the name exists, and O_NOFOLLOW refuses a link as the last component; 0666
  // is narrowed by the umask.
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
}

AppendResult AppendToFile(const char* path, const void* data, size_t size) {
  UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd.valid()) return AppendResult::kOpenFailed;
  const ssize_t written = ::write(fd.get(), data, size);
  // A single write with no retry: a short write counts as failure.
  return written == static_cast<ssize_t>(size) ? AppendResult::kOk : AppendResult::kWriteFailed;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Zero bytes written would loop forever; EIO gives callers a reason.
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool GetFileId(int fd, FileId& id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return true;
}

bool IsFile(const std::string& path, const FileId& id) {
  struct stat st;
  // lstat, so a link put in place of the file never matches its target.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return id == FileId{st.st_dev, st.st_ino};
}

}  // namespace zemb::platform
