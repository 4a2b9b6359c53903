#ifndef ZEMB_TRANSACTIONS_LOOPBACK_TEST_HOST_H_
#define ZEMB_TRANSACTIONS_LOOPBACK_TEST_HOST_H_

// Loopback listeners and a scripted one-connection host for the tests of the
// host connection and exchange (header-only, tests only). Every wait here is
// bounded so that no test can hang.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "zemb/platform/socket.h"

namespace zemb::testing {

inline uint32_t LoopbackAddress() { return htonl(INADDR_LOOPBACK); }

inline uint16_t LocalPort(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

// A socket bound to `address` (127.0.0.1 by default) and `port` (0: a free
// one); listening unless told not to. A bound socket that does not listen
// refuses connections. port() is 0 when the bind failed.
class LoopbackListener {
 public:
  explicit LoopbackListener(bool listening = true, int backlog = 16,
                            uint32_t address = LoopbackAddress(), uint16_t port = 0)
      : socket_(platform::Socket::CreateTcp()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    local.sin_port = htons(port);
    if (::bind(socket_.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    if (listening) ::listen(socket_.fd(), backlog);
    port_ = LocalPort(socket_.fd());
  }

  uint16_t port() const { return port_; }
  int fd() const { return socket_.fd(); }

  // The next connection, or an invalid socket after `timeout_ms`.
  platform::Socket Accept(int timeout_ms) {
    pollfd entry{socket_.fd(), POLLIN, 0};
    if (::poll(&entry, 1, timeout_ms) <= 0) return platform::Socket();
    return platform::Socket(::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  platform::Socket socket_;
  uint16_t port_ = 0;
};

// Both ends of one loopback connection: the client non-blocking, as the
// server's own; both invalid when the connection could not be made.
struct ConnectedPair {
  platform::Socket client;
  platform::Socket host;

  static ConnectedPair Make(LoopbackListener& listener) {
    ConnectedPair pair;
    platform::Socket client = platform::Socket::CreateTcp();
    if (!client.SetNonBlocking()) return pair;
    const int started = client.StartConnect(LoopbackAddress(), listener.port());
    if (started != 0 && client.WaitConnected(5000) != 1) return pair;
    pair.host = listener.Accept(5000);
    if (pair.host.valid()) pair.client = std::move(client);
    return pair;
  }
};

// A loopback port whose connections stay "under way": a listener with a full
// accept queue drops further connection requests. port() is 0 when the
// kernel could not be made to behave so (callers then skip).
class SilentPort {
 public:
  SilentPort() : listener_(true, 0) {
    for (int i = 0; i < 16; ++i) {
      platform::Socket client = platform::Socket::CreateTcp();
      client.SetNonBlocking();
      int started = client.StartConnect(LoopbackAddress(), listener_.port());
      if (started != 0 && !platform::IsWouldBlock(started)) return;
      bool in_progress = started != 0 && client.WaitConnected(300) == 0;
      fillers_.push_back(std::move(client));
      if (in_progress) {
        port_ = listener_.port();
        return;
      }
    }
  }
  uint16_t port() const { return port_; }

 private:
  LoopbackListener listener_;
  std::vector<platform::Socket> fillers_;
  uint16_t port_ = 0;
};

// Reads exactly `size` bytes within `timeout_ms` in all; false when the peer
// closed or the time ran out first.
inline bool ReadFully(int fd, uint8_t* data, size_t size, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t done = 0;
  while (done < size) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) return false;
    ssize_t got = ::recv(fd, data + done, size - done, 0);
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// Waits until the peer closes its side (or `timeout_ms` passes).
inline void WaitPeerClosed(int fd, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  uint8_t sink[256];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) return;
    if (::recv(fd, sink, sizeof sink, 0) <= 0) return;
  }
}

// Serves one connection on its own thread: reads one request message (a
// first byte of 0 marks the 40-byte prefix, since no header starts with 0),
// hands it to `respond`, sends what that returns, then either closes or
// waits for the client to close. Joined on destruction.
class ScriptedHost {
 public:
  struct Reply {
    std::vector<uint8_t> bytes;
    bool close_after = true;  // false: keep the connection until the client closes
    bool reset = false;       // close with a reset instead of sending anything
  };
  using Respond = std::function<Reply(const std::vector<uint8_t>& request)>;

  explicit ScriptedHost(Respond respond, int connections = 1)
      : respond_(std::move(respond)), thread_([this, connections] { Serve(connections); }) {}
  ~ScriptedHost() {
    stop_ = true;
    thread_.join();
  }
  ScriptedHost(const ScriptedHost&) = delete;
  ScriptedHost& operator=(const ScriptedHost&) = delete;

  uint16_t port() const { return listener_.port(); }

  // The request messages received so far, one per connection.
  std::vector<std::vector<uint8_t>> requests() const {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
  }

 private:
  void Serve(int connections) {
    for (int i = 0; i < connections; ++i) {
      platform::Socket peer;
      for (int waited = 0; !peer.valid() && !stop_ && waited < 15000; waited += 100) {
        peer = listener_.Accept(100);
      }
      if (!peer.valid()) return;
      std::vector<uint8_t> message(8);
      if (!ReadFully(peer.fd(), message.data(), 8, 10000)) continue;
      size_t header = 0;
      if (message[0] == 0) {
        message.resize(48);
        if (!ReadFully(peer.fd(), message.data() + 8, 40, 10000)) continue;
        header = 40;
      }
      size_t length = message[header + 5] + 256u * message[header + 6];
      message.resize(header + 8 + length);
      if (!ReadFully(peer.fd(), message.data() + header + 8, length, 10000)) continue;
      {
        std::lock_guard<std::mutex> guard(lock_);
        requests_.push_back(message);
      }
      Reply reply = respond_(message);
      if (reply.reset) {
        linger hard{1, 0};
        ::setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        continue;
      }
      size_t sent = 0;
      while (sent < reply.bytes.size()) {
        ssize_t n =
            ::send(peer.fd(), reply.bytes.data() + sent, reply.bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (!reply.close_after) WaitPeerClosed(peer.fd(), 15000);
    }
  }

  LoopbackListener listener_;
  Respond respond_;
  mutable std::mutex lock_;
  std::vector<std::vector<uint8_t>> requests_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace zemb::testing

#endif  // ZEMB_TRANSACTIONS_LOOPBACK_TEST_HOST_H_
