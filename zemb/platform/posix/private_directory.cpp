/*
 * Keeps an open descriptor to a directory that the effective user owns and that group and others
 * cannot write. Every file operation is done relative to that descriptor with openat, unlinkat and
 * renameat, so a later change to the path cannot redirect them. Open must succeed before any other
 * method is called. Replace writes a whole file through a temporary name, and Replace and Remove
 * then flush the directory so the change is durable. Lock and OpenAppending return descriptors
 * that the caller owns.
 */
#include "zemb/platform/private_directory.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "zemb/platform/file_writing.h"
#include "zemb/platform/flush.h"

namespace zemb::platform {
namespace {

// Opens `name` in the directory `dir_fd` with `flags`; a file that is not a
// regular one is refused (EINVAL).
UniqueFd OpenRegular(int dir_fd, const std::string& name, int flags) {
  // Mode 0600 applies only when flags hold O_CREAT and the file is new.
  UniqueFd file(::openat(dir_fd, name.c_str(), flags, 0600));
  if (!file.valid()) return file;
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return UniqueFd();
  // The type is checked on the opened descriptor itself, so a FIFO or device found at that name is
  // refused.
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return file;
}

}  // namespace

bool PrivateDirectory::Open(const std::string& path, PrivateDirectory& directory) {
  // An existing directory is accepted; its owner and mode are checked below instead.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return false;
  // A directory owned by another user, or with a group or other write bit set, is refused with
  // EPERM. For example, mode 0755 passes and 0775 does not.
  if (st.st_uid != ::geteuid() || (st.st_mode & 0022) != 0) {
    errno = EPERM;
    return false;
  }
  // The output object is changed only on success.
  directory.fd_ = std::move(fd);
  directory.path_ = path;
  return true;
}

bool PrivateDirectory::Replace(const std::string& name, const std::string& bytes) const {
  // Writes go to name.new first. A leftover one from an interrupted call is unlinked so that the
  // O_EXCL create can succeed.
  const std::string fresh = name + ".new";
  ::unlinkat(fd_.get(), fresh.c_str(), 0);
  UniqueFd file(::openat(fd_.get(), fresh.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) return false;
  bool ok = WriteAll(file.get(), bytes.data(), bytes.size()) && SyncFile(file.get());
  // Reset runs even after a failed write, so the descriptor is handled before the rename, and its
  // result is folded into ok.
  ok = file.Reset() && ok;
  // The rename replaces name in one step, so a reader sees either the old or the new contents.
  ok = ok && ::renameat(fd_.get(), fresh.c_str(), fd_.get(), name.c_str()) == 0;
  if (!ok) {
    // errno is kept across the cleanup unlink so that the caller sees the real cause.
    int cause = errno;
    ::unlinkat(fd_.get(), fresh.c_str(), 0);
    errno = cause;
    return false;
  }
  // Flushing the directory makes the rename itself durable.
  return Sync();
}

bool PrivateDirectory::Read(const std::string& name, std::string& bytes) const {
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the type check below then refuses.
  UniqueFd file(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return false;
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  // The file is read to end of file in 4096-byte chunks, retrying on EINTR. After a read error,
  // bytes holds only part of the file.
  bytes.clear();
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

bool PrivateDirectory::Remove(const std::string& name) const {
  // A missing file is not an error, so removing twice succeeds.
  if (::unlinkat(fd_.get(), name.c_str(), 0) != 0 && errno != ENOENT) return false;
  return Sync();
}

UniqueFd PrivateDirectory::OpenAppending(const std::string& name, bool fresh) const {
  int flags = O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  // With fresh, any old file is unlinked first, and O_EXCL fails the create if another appears in
  // between.
  if (fresh) {
    ::unlinkat(fd_.get(), name.c_str(), 0);
    flags |= O_EXCL;
  }
  return OpenRegular(fd_.get(), name, flags);
}

UniqueFd PrivateDirectory::Lock(const std::string& name) const {
  UniqueFd file =
      OpenRegular(fd_.get(), name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (!file.valid()) return file;
  // flock belongs to the open file: a second open, even in this process,
  // is refused too.
  int rc;
  do {
    rc = ::flock(file.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // EWOULDBLOCK means another holder has the lock. It is reported as ETXTBSY, which KindOf maps
    // to kInUse.
    if (errno == EWOULDBLOCK) errno = ETXTBSY;  // held: kInUse
    return UniqueFd();
  }
  return file;
}

bool PrivateDirectory::Rename(const std::string& from, const std::string& to) const {
  return ::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) == 0;
}

bool PrivateDirectory::Sync() const { return SyncOpenDirectory(fd_.get()); }

std::vector<std::string> PrivateDirectory::List() const {
  std::vector<std::string> names;
  // A second descriptor to the same directory is opened because fdopendir takes over the
  // descriptor it is given, and fd_ must stay open.
  UniqueFd copy(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!copy.valid()) return names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(copy.get()), &::closedir);
  if (!dir) return names;
  copy.release();  // closed with the directory stream
  // Names come in readdir order, without sorting.
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

}  // namespace zemb::platform
