#ifndef ZEMB_PLATFORM_UNIQUE_FD_H_
#define ZEMB_PLATFORM_UNIQUE_FD_H_

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zemb::platform {

// An owned file descriptor, closed when the object goes away. Movable, not
// copyable. An object holding -1 owns nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  // Closing keeps errno, so that a failure's reason outlives the cleanup.
  ~UniqueFd() {
    const int saved = errno;
    Reset();
    errno = saved;
  }

  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Gives up ownership: the descriptor is the caller's to close.
  int release() { return std::exchange(fd_, -1); }

  // Closes now; false when close reported an error (a write may be lost).
  bool Reset() {
    if (fd_ < 0) return true;
    int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_UNIQUE_FD_H_
