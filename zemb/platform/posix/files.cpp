#include "zemb/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zemb/platform/file_writing.h"
#include "zemb/platform/unique_fd.h"

namespace zemb::platform {

namespace {

// Opens for reading without blocking; -1 with errno on failure.
int OpenNonBlocking(const std::string& path, Links links) {
  int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  if (links == Links::kRefuse) flags |= O_NOFOLLOW;
  return ::open(path.c_str(), flags);
}

}  // namespace

bool GetFileLastWriteTime(const std::string& path, FileTime& time) {
  UniqueFd fd(OpenNonBlocking(path, Links::kFollow));
  if (!fd.valid()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  uint64_t ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                static_cast<uint64_t>(st.st_mtim.tv_nsec);
  time.low = static_cast<uint32_t>(ns);
  time.high = static_cast<uint32_t>(ns >> 32);
  return true;
}

bool ReadLine(std::FILE* file, char* line, int size, int& error) {
  errno = 0;
  if (std::fgets(line, size, file) != nullptr) {
    error = 0;
    return true;
  }
  error = std::ferror(file) == 0 ? 0 : errno != 0 ? errno : EIO;
  return false;
}

OpenOutcome OpenRegularFile(const std::string& path, Links links, UniqueFile& file) {
  UniqueFd fd(OpenNonBlocking(path, links));
  if (!fd.valid()) {
    // O_NOFOLLOW meets a link with ELOOP; a socket cannot be opened (ENXIO).
    int error = errno;
    if ((links == Links::kRefuse && error == ELOOP) || error == ENXIO) {
      return {OpenOutcome::kNotRegular, error};
    }
    return {OpenOutcome::kFailed, error};
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return {OpenOutcome::kFailed, errno};
  if (!S_ISREG(st.st_mode)) return {OpenOutcome::kNotRegular, 0};
  // O_NONBLOCK may stay: reads of a regular file never block.
  std::FILE* stream = ::fdopen(fd.get(), "r");
  if (stream == nullptr) return {OpenOutcome::kFailed, errno};
  fd.release();
  file.reset(stream);
  return {OpenOutcome::kOpened, 0};
}

OpenWriters ProbeOpenWriters(const std::string& path) {
  UniqueFd fd(OpenNonBlocking(path, Links::kRefuse));
  if (!fd.valid()) return OpenWriters::kUnknown;
  // A read lease is refused with EAGAIN while any descriptor has the file
  // open for writing; EACCES (not the owner, no CAP_LEASE) and EINVAL (no
  // leases here, not a regular file) leave the question open.
  if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
    return OpenWriters::kNone;
  }
  return errno == EAGAIN ? OpenWriters::kSome : OpenWriters::kUnknown;
}

bool GetFileStamp(const std::string& path, FileStamp& stamp) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.mtime_ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                   static_cast<uint64_t>(st.st_mtim.tv_nsec);
  return true;
}

bool GetOpenFileStamp(std::FILE* file, FileStamp& stamp) {
  struct stat st;
  if (file == nullptr || ::fstat(::fileno(file), &st) != 0) return false;
  stamp.size = static_cast<uint64_t>(st.st_size);
  stamp.mtime_ns = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                   static_cast<uint64_t>(st.st_mtim.tv_nsec);
  return true;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool MakeWritable(const std::string& path) {
  // The name itself, never a link's target: an O_PATH descriptor pins it,
  // and only a regular file has its mode changed (through /proc, as fchmod
  // refuses O_PATH descriptors).
  UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EPERM;
    return false;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  return ::chmod(self.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes,
                         const ReplaceOptions& options) {
  std::string temporary = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) return false;
  bool ok = ::fchmod(fd.get(), options.mode) == 0 &&
            WriteAll(fd.get(), bytes.data(), bytes.size()) && (!options.sync || SyncFile(fd.get()));
  ok = fd.Reset() && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
  }
  return ok;
}

unsigned PlainCreateMode() {
  // Read from /proc: umask() tells the mask only by setting it, which would
  // race with the files other threads create meanwhile.
  unsigned mask = 077;  // unknown: the narrowest
  std::string status;
  if (ReadRegularFile("/proc/self/status", status)) {
    const size_t at = status.find("\nUmask:");
    if (at != std::string::npos) {
      mask = static_cast<unsigned>(std::strtoul(status.c_str() + at + 7, nullptr, 8)) & 0777;
    }
  }
  return 0666 & ~mask;
}

int DirectoryAccessError(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

std::string CurrentDirectory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string base = CurrentDirectory();
  std::string relative = path;
  while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
  return base.empty() ? path : base + "/" + relative;
}

}  // namespace zemb::platform
