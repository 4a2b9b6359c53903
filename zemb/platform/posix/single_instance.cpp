#include "zemb/platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zemb/platform/error_text.h"
#include "zemb/platform/files.h"
#include "zemb/platform/process.h"

namespace zemb::platform {

std::string SingleInstanceLock::DefaultPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    return std::string(runtime) + "/zemb.lock";
  }
  return "/tmp/zemb-" + std::to_string(getuid()) + ".lock";
}

namespace {

// Who may share a lock file.
enum class LockFile {
  kPerUser,           // in a directory others may write (/tmp): only our own file
  kWorkingDirectory,  // the server's own directory: any user's server
};

void Refused(std::string* refusal, const std::string& why) {
  if (refusal != nullptr) *refusal = why;
}

// The open, locked `path`, or -1 with the reason in `refusal`. Never follows
// a link, never blocks on the open (a FIFO in its place is refused).
int OpenLocked(const std::string& path, LockFile kind, std::string* refusal) {
  const int flags = O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  const mode_t mode = kind == LockFile::kPerUser ? 0600 : 0644;
  int fd;
  do {
    fd = open(path.c_str(), O_RDWR | flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EACCES && kind == LockFile::kWorkingDirectory) {
    // Made by another user's server: a lock needs no writing.
    do {
      fd = open(path.c_str(), O_RDONLY | flags, mode);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    Refused(refusal, "cannot open the lock file " + path + ": " + ErrorText(errno));
    return -1;
  }
  // In a shared /tmp another user may have made the file first: lock only a
  // regular file of our own.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      (kind == LockFile::kPerUser && st.st_uid != geteuid())) {
    close(fd);
    Refused(refusal, kind == LockFile::kPerUser
                         ? "the lock file " + path + " is not a regular file of this user"
                         : "the lock file " + path + " is not a regular file");
    return -1;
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
      Refused(refusal, "cannot lock " + path + ": " + ErrorText(error));
      return -1;
    }
    std::string who = "another server holds the lock " + path;
    long pid = got > 0 ? std::strtol(holder, nullptr, 10) : 0;
    if (pid > 0) who += " (process " + std::to_string(pid) + ")";
    Refused(refusal, who);
    return -1;
  }
  // The holder's process id, for the message of the next one (a file opened
  // for reading only keeps the id of an earlier run).
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // Only the message of a second start loses its process id.
  }
  return fd;
}

bool SameFile(int fd, const std::string& path) {
  struct stat held, there;
  return fstat(fd, &held) == 0 && lstat(path.c_str(), &there) == 0 && held.st_dev == there.st_dev &&
         held.st_ino == there.st_ino;
}

}  // namespace

std::string SingleInstanceLock::WorkingDirectoryPath() {
  const std::string directory = CurrentDirectory();
  if (directory.empty()) return "zemb.lock";
  return directory + (directory.back() == '/' ? "" : "/") + "zemb.lock";
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(std::string* refusal) {
  auto lock = AcquirePath(DefaultPath(), refusal);
  if (!lock) return nullptr;
  // One server per working directory too (its zemb.ini, journal and
  // exchange directories), whoever runs it. A runtime directory that is the
  // working directory already holds it.
  const std::string here = WorkingDirectoryPath();
  if (SameFile(lock->fd_, here)) return lock;
  const int fd = OpenLocked(here, LockFile::kWorkingDirectory, refusal);
  if (fd < 0) return nullptr;
  lock->working_directory_ = std::make_unique<SingleInstanceLock>(Key{}, fd, here);
  return lock;
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::AcquireUser(std::string* refusal) {
  return AcquirePath(DefaultPath(), refusal);
}

std::optional<int64_t> SingleInstanceLock::Holder(const std::string& path) {
  // The file is opened for reading only and never locked here.
  int fd;
  do {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::nullopt;
  struct stat st;
  char text[32] = {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t got = regular ? pread(fd, text, sizeof text - 1, 0) : -1;
  close(fd);
  if (!regular) return std::nullopt;
  const int64_t written = got > 0 ? std::strtoll(text, nullptr, 10) : 0;

  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) {
    if (written > 0 && ProcessExists(written)) return written;
    return std::nullopt;
  }
  // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953112 0 EOF"; a waiter's line
  // has "->" after the number.
  std::optional<int64_t> holder;
  char line[256];
  while (!holder && std::fgets(line, sizeof line, locks) != nullptr) {
    char kind[16], mode[16], access[16];
    long long pid;
    unsigned major_id, minor_id;
    unsigned long long inode;
    const char* fields = std::strchr(line, ':');
    if (fields == nullptr || std::strstr(line, "->") != nullptr) continue;
    if (std::sscanf(fields + 1, "%15s %15s %15s %lld %x:%x:%llu", kind, mode, access, &pid,
                    &major_id, &minor_id, &inode) != 7) {
      continue;
    }
    if (std::strcmp(kind, "FLOCK") == 0 && inode == st.st_ino && major_id == major(st.st_dev) &&
        minor_id == minor(st.st_dev)) {
      holder = written > 0 ? written : pid;
    }
  }
  std::fclose(locks);
  return holder;
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(const std::string& directory,
                                                                std::string* refusal) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') path += '/';
  return AcquirePath(path + "zemb.lock", refusal);
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::AcquirePath(const std::string& path,
                                                                    std::string* refusal) {
  const int fd = OpenLocked(path, LockFile::kPerUser, refusal);
  if (fd < 0) return nullptr;
  return std::make_unique<SingleInstanceLock>(Key{}, fd, path);
}

SingleInstanceLock::~SingleInstanceLock() { close(fd_); }

}  // namespace zemb::platform
