/*
 * Takes an exclusive, non-blocking flock on a lock file, either the per-user default or zemb.lock
 * in a given directory. The returned object owns the descriptor, and its destructor closes it,
 * which releases the lock.
 */
#include "zemb/platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace zemb::platform {

std::string SingleInstanceLock::DefaultPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    return std::string(runtime) + "/zemb.lock";
  }
  // The user id keeps users apart in a shared /tmp.
  return "/tmp/zemb-" + std::to_string(getuid()) + ".lock";
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire() {
  return AcquirePath(DefaultPath());
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(const std::string& directory) {
  std::string path = directory;
  // "/srv/zemb" and "/srv/zemb/" both give "/srv/zemb/zemb.lock".
  if (path.empty() || path.back() != '/') path += '/';
  return AcquirePath(path + "zemb.lock");
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::AcquirePath(const std::string& path) {
  int fd;
  do {
    // O_NOFOLLOW fails on a symlink rather than locking its target.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  // In a shared /tmp another user may have made the file first: lock only a
  // regular file of our own.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return nullptr;
  }
  int rc;
  do {
    // LOCK_NB fails at once when another process holds the lock, so the caller gets nullptr rather
    // than waiting.
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<SingleInstanceLock>(Key{}, fd, path);
}

SingleInstanceLock::~SingleInstanceLock() { close(fd_); }

}  // namespace zemb::platform
