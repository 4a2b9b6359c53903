/*
 * Sends one datagram holding a state text such as READY=1 to the socket named by NOTIFY_SOCKET. It
 * returns false when the variable is missing, is neither a path nor an @ name, or when the whole
 * text was not sent.
 */
#include "zemb/platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "zemb/platform/unique_fd.h"

namespace zemb::platform {

bool NotifyServiceManager(std::string_view state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || (name[0] != '/' && name[0] != '@')) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(name);
  // The name must fit in sun_path. No terminating zero is needed because the length is passed
  // explicitly.
  if (length >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name, length);
  // A leading @ becomes a zero byte, which selects the abstract namespace.
  if (name[0] == '@') address.sun_path[0] = '\0';  // abstract namespace
  // The address length counts only the name bytes, so "@x" gives the offset of sun_path plus 2.
  const socklen_t address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);

  UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  ssize_t sent;
  do {
    // The send is retried only when a signal interrupts it.
    sent = ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address), address_length);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(state.size());
}

}  // namespace zemb::platform
