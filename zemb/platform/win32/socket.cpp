#include "zemb/platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>

#include "zemb/platform/clock.h"
#include "zemb/platform/win32/winsock.h"

namespace zemb::platform {
namespace {

SOCKET Native(NativeSocket fd) { return static_cast<SOCKET>(fd); }

enum class Wait { kRead, kWrite, kFailure };

// select() on `fd` in one set only, bounded by `timeout_ms`: 1 ready, 0 time
// out, -1 error. Wine's server aborts when a socket named in two sets of
// one select() is signalled while the call is being set up, so no wait
// names it twice.
int SelectOne(NativeSocket fd, Wait wait, int timeout_ms) {
  if (timeout_ms < 0) timeout_ms = 0;
  fd_set set;
  FD_ZERO(&set);
  FD_SET(Native(fd), &set);
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return ::select(0, wait == Wait::kRead ? &set : nullptr, wait == Wait::kWrite ? &set : nullptr,
                  wait == Wait::kFailure ? &set : nullptr, &limit);
}

int PendingError(NativeSocket fd) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(Native(fd), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
      0) {
    return ::WSAGetLastError();
  }
  return error;
}

}  // namespace

Socket Socket::CreateTcp() {
  if (!win32::StartWinsock()) return Socket();
  const SOCKET fd =
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  return fd == INVALID_SOCKET ? Socket() : Socket(static_cast<NativeSocket>(fd));
}

void Socket::Close() {
  if (fd_ != kNoSocket) {
    const int saved = ::WSAGetLastError();  // callers log the failure's code
    ::closesocket(Native(fd_));
    ::WSASetLastError(saved);
    fd_ = kNoSocket;
  }
}

bool Socket::SetNonBlocking() {
  u_long on = 1;
  return ::ioctlsocket(Native(fd_), FIONBIO, &on) == 0;
}

int Socket::StartConnect(uint32_t address, uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  peer.sin_port = ::htons(port);
  if (::connect(Native(fd_), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
  return ::WSAGetLastError();
}

// Windows shows a connection that failed in the exception set only, one
// that succeeded in the write set only: the write set is waited on in
// slices, each followed by a look at the exception set.
int Socket::WaitConnected(int timeout_ms) {
  constexpr int kSliceMs = 50;
  const uint32_t start = TickCount();
  const uint32_t limit = static_cast<uint32_t>(std::max(timeout_ms, 0));
  for (;;) {
    const uint32_t elapsed = TicksSince(start);
    const int left = elapsed >= limit ? 0 : static_cast<int>(limit - elapsed);
    const int writable = SelectOne(fd_, Wait::kWrite, std::min(left, kSliceMs));
    if (writable < 0) return -1;
    const int failed = writable > 0 ? 0 : SelectOne(fd_, Wait::kFailure, 0);
    if (failed < 0) return -1;
    if (writable > 0 || failed > 0) {
      const int error = PendingError(fd_);
      if (failed == 0 && error == 0) return 1;
      ::WSASetLastError(error != 0 ? error : WSAECONNREFUSED);
      return -1;
    }
    if (left == 0) return 0;
  }
}

// A reset while waiting shows on the next Send.
int Socket::WaitWritable(int timeout_ms) { return SelectOne(fd_, Wait::kWrite, timeout_ms); }

// A reset or close shows as readable; Receive tells which.
int Socket::WaitReadable(int timeout_ms) { return SelectOne(fd_, Wait::kRead, timeout_ms); }

bool Socket::Listen(uint32_t address, uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = ::htons(port);
  local.sin_addr.s_addr = address;
  // No SO_REUSEADDR: on Windows it lets another program take the port.
  BOOL exclusive = TRUE;
  ::setsockopt(Native(fd_), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive),
               sizeof exclusive);
  return ::bind(Native(fd_), reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
         ::listen(Native(fd_), SOMAXCONN) == 0;
}

uint16_t Socket::LocalPort() const {
  sockaddr_in local{};
  int length = sizeof local;
  if (::getsockname(Native(fd_), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ::ntohs(local.sin_port);
}

Socket Socket::Accept() {
  const SOCKET peer = ::accept(Native(fd_), nullptr, nullptr);
  if (peer == INVALID_SOCKET) return Socket();
  ::SetHandleInformation(reinterpret_cast<HANDLE>(peer), HANDLE_FLAG_INHERIT, 0);
  return Socket(static_cast<NativeSocket>(peer));
}

bool Socket::SetResetOnClose() {
  linger hard{1, 0};
  return ::setsockopt(Native(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&hard),
                      sizeof hard) == 0;
}

std::ptrdiff_t Socket::Send(const void* data, size_t size) {
  const int length = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  return ::send(Native(fd_), static_cast<const char*>(data), length, 0);
}

std::ptrdiff_t Socket::Receive(void* data, size_t size) {
  const int length = size > INT_MAX ? INT_MAX : static_cast<int>(size);
  return ::recv(Native(fd_), static_cast<char*>(data), length, 0);
}

bool IsWouldBlock(int error) {
  return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEALREADY;
}

}  // namespace zemb::platform
