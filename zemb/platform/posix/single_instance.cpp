#include "zemb/platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "zemb/platform/error_text.h"

namespace zemb::platform {

std::string SingleInstanceLock::DefaultPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    return std::string(runtime) + "/zemb.lock";
  }
  return "/tmp/zemb-" + std::to_string(getuid()) + ".lock";
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(std::string* refusal) {
  return AcquirePath(DefaultPath(), refusal);
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(const std::string& directory,
                                                                std::string* refusal) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  return AcquirePath(path + "zemb.lock", refusal);
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::AcquirePath(const std::string& path,
                                                                    std::string* refusal) {
  auto refuse = [&](const std::string& why) -> std::unique_ptr<SingleInstanceLock> {
    if (refusal != nullptr) *refusal = why;
    return nullptr;
  };
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return refuse("cannot open the lock file " + path + ": " + ErrorText(errno));
  }
  // In a shared /tmp another user may have made the file first: lock only a
  // regular file of our own.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return refuse("the lock file " + path + " is not a regular file of this user");
  }
  int rc;
  do {
    rc = flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    char holder[32] = {};
    ssize_t got = pread(fd, holder, sizeof holder - 1, 0);
    close(fd);
    if (error != EWOULDBLOCK) {
      return refuse("cannot lock " + path + ": " + ErrorText(error));
    }
    std::string who = "another server holds the lock " + path;
    long pid = got > 0 ? std::strtol(holder, nullptr, 10) : 0;
    if (pid > 0) who += " (process " + std::to_string(pid) + ")";
    return refuse(who);
  }
  // The holder's process id, for the message of the next one.
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // Only the message of a second start loses its process id.
  }
  return std::make_unique<SingleInstanceLock>(Key{}, fd, path);
}

SingleInstanceLock::~SingleInstanceLock() { close(fd_); }

}  // namespace zemb::platform
