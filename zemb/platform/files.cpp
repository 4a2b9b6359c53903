#include "zemb/platform/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zemb::platform {

bool GetFileLastWriteTime(const std::string& path, FileTime& time) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!ok) return false;
  uint64_t ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                static_cast<uint64_t>(st.st_mtim.tv_nsec);
  time.low = static_cast<uint32_t>(ns);
  time.high = static_cast<uint32_t>(ns >> 32);
  return true;
}

bool IsFileInUse(const std::string& path) {
  // A write lease is granted only while no other descriptor has the file open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  bool in_use = false;
  if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else {
    in_use = (errno == EAGAIN || errno == EBUSY);
  }
  ::close(fd);
  return in_use;
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (IsFileInUse(from)) {
    errno = EBUSY;
    return false;
  }
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool MakeWritable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return ::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace zemb::platform
