#ifndef ZEMB_PLATFORM_HOST_LOOKUP_H_
#define ZEMB_PLATFORM_HOST_LOOKUP_H_

#include <cstdint>
#include <string>

namespace zemb::platform {

// A dotted IPv4 address as `inet_aton` reads it, in network byte order.
bool ParseIPv4(const std::string& text, uint32_t& address);

// Looks a host name up for IPv4 (getaddrinfo): 0 and the first address in
// network byte order, else the lookup's error code (LookUpErrorText).
int LookUpIPv4(const std::string& host, uint32_t& address);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_HOST_LOOKUP_H_
