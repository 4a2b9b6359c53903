#ifndef ZEMB_PLATFORM_SOCKET_H_
#define ZEMB_PLATFORM_SOCKET_H_

#include <cstddef>
#include <cstdint>

#include "zemb/platform/native_handle.h"

namespace zemb::platform {

// An owned IPv4 TCP socket, closed when the object goes away. Movable, not
// copyable. Not thread-safe. Failing calls leave their error code where
// LastError() reads it (errno on Linux, WSAGetLastError() on Windows);
// that is the code the server logs.
class Socket {
 public:
  Socket() = default;
  explicit Socket(NativeSocket fd) : fd_(fd) {}
  ~Socket() { Close(); }

  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A new IPv4 stream socket (close-on-exec); invalid on failure.
  static Socket CreateTcp();

  bool valid() const { return fd_ != kNoSocket; }
  NativeSocket fd() const { return fd_; }

  // Closes the descriptor now; harmless when already closed.
  void Close();
  // Gives up ownership without closing.
  NativeSocket Release();

  // Switches to non-blocking mode. False on failure.
  bool SetNonBlocking();

  // Starts a connection to `address` (IPv4, network byte order) and `port`.
  // Returns 0 when connected at once, else the error code: a would-block
  // code (IsWouldBlock) when the connection is under way.
  int StartConnect(uint32_t address, uint16_t port);

  // Waits up to `timeout_ms` for a connection under way to end. Returns 1
  // when it is established, 0 when the time ran out, and -1 when the wait or
  // the connection failed (refused, unreachable, ...) with the cause in
  // errno.
  int WaitConnected(int timeout_ms);

  // Waits up to `timeout_ms` for room to send: 1 ready, 0 time out, -1 error.
  int WaitWritable(int timeout_ms);

  // Waits up to `timeout_ms` until a Receive would not block: 1 when data,
  // the peer's close or an error is waiting (Receive tells which), 0 when
  // the time ran out, -1 when the wait itself failed (errno).
  int WaitReadable(int timeout_ms);

  // Listening side (the host simulator, tests): binds to `address`
  // (network byte order) and `port` (0: any free port) and listens with the
  // largest queue the system grants. Linux reuses an address still in
  // TIME_WAIT (SO_REUSEADDR); Windows never shares a port.
  bool Listen(uint32_t address, uint16_t port);
  // The port the socket is bound to; 0 when unknown.
  uint16_t LocalPort() const;
  // A connection waiting on a listening socket (not inherited by child
  // processes); invalid when there is none or on failure.
  Socket Accept();
  // Makes Close() reset the connection instead of ending it in order.
  bool SetResetOnClose();

  // send(2) without SIGPIPE; -1 with errno on failure.
  std::ptrdiff_t Send(const void* data, size_t size);
  // recv(2); in non-blocking mode -1 with a would-block errno when nothing
  // has arrived; 0 when the peer has closed its side.
  std::ptrdiff_t Receive(void* data, size_t size);

 private:
  NativeSocket fd_ = kNoSocket;
};

// True for the codes that mean "not yet, try again" on a non-blocking
// socket: EAGAIN, EWOULDBLOCK, EINPROGRESS.
bool IsWouldBlock(int error);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_SOCKET_H_
