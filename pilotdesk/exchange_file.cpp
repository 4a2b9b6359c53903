/*
 * Writes and reads whole files with POSIX calls, reporting failures as text built with strerror.
 * ReplaceFile writes into a file that mkstemp creates beside the target, then renames it over the
 * target; TempFile closes and unlinks that file on every early return. ReadWholeFile reads a
 * descriptor to end of file in fixed chunks.
 */
#include "pilotdesk/exchange_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace zemb::pilotdesk {
namespace {

std::string Reason(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

// Closes the descriptor and, unless released, removes the temporary file.
class TempFile {
 public:
  // mkstemp needs a writable NUL-ended buffer ending in XXXXXX and rewrites those characters in
  // place, so name_ then holds the created file's name.
  explicit TempFile(std::string pattern) : name_(pattern.begin(), pattern.end()) {
    name_.push_back('\0');
    fd_ = mkstemp(name_.data());
  }
  ~TempFile() {
    Close();
    // -2 marks a file that must not be unlinked. After Close the descriptor is -1, but the file
    // still exists and is removed here.
    if (fd_ != -2) unlink(name_.data());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const char* name() const { return name_.data(); }
  int Close() {
    int rc = 0;
    if (fd_ >= 0) {
      rc = close(fd_);
      fd_ = -1;
    }
    return rc;
  }
  void Release() { fd_ = -2; }  // renamed into place: nothing left to remove

 private:
  std::vector<char> name_;
  int fd_ = -1;
};

}  // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error) {
  TempFile temp(path + ".XXXXXX");
  if (!temp.ok()) {
    int err = errno;
    // mkstemp failed, so there is nothing to remove.
    temp.Release();
    *error = Reason("cannot create a file beside", path, err);
    return false;
  }
  const char* p = bytes.data();
  size_t left = bytes.size();
  // write may store fewer bytes than asked, so the loop advances by what was written and retries
  // after EINTR.
  while (left > 0) {
    ssize_t n = write(temp.fd(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Reason("cannot write", temp.name(), errno);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Errors from delayed writes can surface at close, so its result is checked before the rename.
  if (temp.Close() != 0) {
    *error = Reason("cannot write", temp.name(), errno);
    return false;
  }
  if (rename(temp.name(), path.c_str()) != 0) {
    *error = Reason("cannot replace", path, errno);
    return false;
  }
  temp.Release();
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error) {
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) close(fd);
    }
  } in{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) {
    *error = Reason("cannot open", path, errno);
    return false;
  }
  // The string is cleared first, so on failure it may hold part of the file; an empty file gives
  // an empty string and true.
  bytes->clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = read(in.fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = Reason("cannot read", path, errno);
      return false;
    }
    if (n == 0) return true;
    bytes->append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace zemb::pilotdesk
