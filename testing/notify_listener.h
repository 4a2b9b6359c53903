#ifndef ZEMB_TESTING_NOTIFY_LISTENER_H_
#define ZEMB_TESTING_NOTIFY_LISTENER_H_

// A unix datagram socket standing in for the service manager's
// $NOTIFY_SOCKET (header-only, tests only).

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace zemb::testing {

class NotifyListener {
 public:
  // `name`: a path, or "@name" for an abstract socket.
  explicit NotifyListener(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
  }
  ~NotifyListener() { ::close(fd_); }
  NotifyListener(const NotifyListener&) = delete;
  NotifyListener& operator=(const NotifyListener&) = delete;

  bool bound() const { return bound_; }

  // The next datagram, or empty when none came within `seconds`.
  std::string Receive(double seconds = 5) {
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(seconds * 1000)) != 1) return "";
    char buffer[1024];
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : "";
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_NOTIFY_LISTENER_H_
