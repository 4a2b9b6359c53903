#ifndef ZEMB_PLATFORM_UNIQUE_FD_H_
#define ZEMB_PLATFORM_UNIQUE_FD_H_

#include <utility>

#include "zemb/platform/native_handle.h"

namespace zemb::platform {

// An owned open file (a descriptor on Linux, a HANDLE on Windows), closed
// when the object goes away. Movable, not copyable. An object holding
// kNoFile owns nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(NativeFile fd) : fd_(fd) {}
  // Closing keeps the last error, so that a failure's reason outlives the
  // cleanup.
  ~UniqueFd() {
    if (valid()) CloseNativeFile(std::exchange(fd_, kNoFile), true);
  }

  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, kNoFile)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, kNoFile);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  bool valid() const { return fd_ != kNoFile; }
  NativeFile get() const { return fd_; }
  // Gives up ownership: the file is the caller's to close.
  NativeFile release() { return std::exchange(fd_, kNoFile); }

  // Closes now; false when closing reported an error (a write may be lost).
  bool Reset() {
    if (!valid()) return true;
    return CloseNativeFile(std::exchange(fd_, kNoFile), false);
  }

 private:
  NativeFile fd_ = kNoFile;
};

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_UNIQUE_FD_H_
