/*
 * Wraps a POSIX IPv4 TCP socket descriptor. A non-blocking connect is finished by WaitConnected,
 * waits for readability or writability take a time limit, and a listening socket returns accepted
 * connections as new Socket objects. Send and Receive return the raw system call result and leave
 * errno for IsWouldBlock to classify. Addresses are taken in network byte order and ports in host
 * order.
 */
#include "zemb/platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zemb/platform/clock.h"

namespace zemb::platform {
namespace {

// poll(2) for `events`, restarted after a signal with the time left.
int PollFor(int fd, short events, int timeout_ms, short* revents) {
  // A negative timeout is treated as zero, so poll never waits forever.
  if (timeout_ms < 0) timeout_ms = 0;
  uint32_t start = TickCount();
  for (;;) {
    pollfd entry{fd, events, 0};
    uint32_t elapsed = TicksSince(start);
    // The time left is recomputed after each EINTR. For example, a 1000 ms wait interrupted after
    // 300 ms polls again for 700 ms.
    int left =
        elapsed >= static_cast<uint32_t>(timeout_ms) ? 0 : timeout_ms - static_cast<int>(elapsed);
    int rc = ::poll(&entry, 1, left);
    if (rc < 0 && errno == EINTR) continue;
    // revents is written only when poll reported the descriptor ready.
    if (rc > 0) *revents = entry.revents;
    return rc;
  }
}

}  // namespace

Socket Socket::CreateTcp() {
  return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}

void Socket::Close() {
  if (fd_ != kNoSocket) {
    int saved = errno;  // callers log the code of the failure, not of close
    ::close(fd_);
    errno = saved;
    fd_ = -1;
  }
}

bool Socket::SetNonBlocking() {
  int flags = ::fcntl(fd_, F_GETFL, 0);
  if (flags < 0) return false;
  return ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

int Socket::StartConnect(uint32_t address, uint16_t port) {
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  peer.sin_port = htons(port);
  // 0 means connected at once. Otherwise the errno is returned, for example EINPROGRESS on a
  // non-blocking socket, which IsWouldBlock accepts.
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0) return 0;
  return errno;
}

int Socket::WaitConnected(int timeout_ms) {
  short revents = 0;
  int rc = PollFor(fd_, POLLOUT, timeout_ms, &revents);
  // 0 is a timeout and a negative value is a poll failure; both are passed on unchanged.
  if (rc <= 0) return rc;
  // Linux reports a refused or failed connection as ready too: only a
  // pending error of 0 means the connection is established.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return -1;
  if (error != 0) {
    errno = error;
    return -1;
  }
  // Readiness without POLLOUT and without a pending error, such as POLLHUP alone, still counts as
  // not connected.
  if ((revents & POLLOUT) == 0) {
    errno = ENOTCONN;
    return -1;
  }
  return 1;
}

int Socket::WaitWritable(int timeout_ms) {
  short revents = 0;
  int rc = PollFor(fd_, POLLOUT, timeout_ms, &revents);
  if (rc <= 0) return rc;
  // Readiness without POLLOUT means an error or a hang-up. The pending socket error is reported,
  // or EPIPE when there is none.
  if ((revents & POLLOUT) == 0) {
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    errno = error != 0 ? error : EPIPE;
    return -1;
  }
  return 1;
}

int Socket::WaitReadable(int timeout_ms) {
  short revents = 0;
  // Returns poll's count: 1 when ready, 0 on timeout, negative on failure. An error or hang-up
  // also counts as ready.
  return PollFor(fd_, POLLIN, timeout_ms, &revents);
}

namespace {

// The largest accept queue the system grants.
int SystemBacklog() {
  // The larger of SOMAXCONN and the kernel setting is used, so a raised somaxconn is not capped by
  // the header constant.
  int backlog = SOMAXCONN;
  if (FILE* file = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
    int value = 0;
    if (std::fscanf(file, "%d", &value) == 1 && value > backlog) backlog = value;
    std::fclose(file);
  }
  return backlog;
}

}  // namespace

bool Socket::Listen(uint32_t address, uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = address;
  int on = 1;
  // SO_REUSEADDR lets a restarted server bind its port while old connections are still in
  // TIME_WAIT. The steps stop at the first failure.
  return ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
         ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
         ::listen(fd_, SystemBacklog()) == 0;
}

uint16_t Socket::LocalPort() const {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

// SOCK_CLOEXEC keeps accepted connections out of programs started with exec.
Socket Socket::Accept() { return Socket(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)); }

bool Socket::SetResetOnClose() {
  // Linger on with a zero timeout makes close send a reset and drop any unsent data.
  linger hard{1, 0};
  return ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard) == 0;
}

std::ptrdiff_t Socket::Send(const void* data, size_t size) {
  // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
  return ::send(fd_, data, size, MSG_NOSIGNAL);
}

std::ptrdiff_t Socket::Receive(void* data, size_t size) { return ::recv(fd_, data, size, 0); }

bool IsWouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}

}  // namespace zemb::platform
