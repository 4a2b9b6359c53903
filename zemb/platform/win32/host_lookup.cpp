#include "zemb/platform/host_lookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "zemb/platform/win32/winsock.h"

namespace zemb::platform {

bool ParseIPv4(const std::string& text, uint32_t& address) {
  // inet_addr reads the same forms as inet_aton ("a.b.c.d", "a.b.c", "a.b",
  // "a", octal and hexadecimal parts) but answers INADDR_NONE both for a
  // mistake and for 255.255.255.255.
  if (text.empty()) return false;
  const unsigned long parsed = ::inet_addr(text.c_str());
  if (parsed == INADDR_NONE && text != "255.255.255.255") return false;
  address = static_cast<uint32_t>(parsed);
  return true;
}

int LookUpIPv4(const std::string& host, uint32_t& address) {
  if (!win32::StartWinsock()) return ::WSAGetLastError();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0) return rc;  // a Winsock code (WSAHOST_NOT_FOUND...)
  address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(result);
  return 0;
}

}  // namespace zemb::platform
