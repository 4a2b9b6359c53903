/*
 * Transfers socket ownership: Release hands out the handle and empties the object, and
 * move-assignment closes its own handle first.
 */
#include "zemb/platform/socket.h"

namespace zemb::platform {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

NativeSocket Socket::Release() {
  NativeSocket fd = fd_;
  fd_ = kNoSocket;
  return fd;
}

}  // namespace zemb::platform
