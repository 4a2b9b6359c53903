/*
 * Turns a dotted IPv4 text or a host name into a 32-bit address in network byte order.
 */
#include "zemb/platform/host_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace zemb::platform {

bool ParseIPv4(const std::string& text, uint32_t& address) {
  in_addr parsed;
  if (::inet_aton(text.c_str(), &parsed) == 0) return false;
  address = parsed.s_addr;
  return true;
}

int LookUpIPv4(const std::string& host, uint32_t& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  // A nonzero result is the getaddrinfo error code, not an errno value.
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0) return rc;
  // Only the first address in the result list is taken.
  address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(result);
  return 0;
}

}  // namespace zemb::platform
