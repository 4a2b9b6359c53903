#ifndef ZEMB_PLATFORM_SERVICE_NOTIFY_H_
#define ZEMB_PLATFORM_SERVICE_NOTIFY_H_

#include <string_view>

namespace zemb::platform {

// Tells the service manager about the service's state ("READY=1",
// "STATUS=...", one assignment per line) with one datagram to the unix
// socket named by $NOTIFY_SOCKET (a path, or "@name" for an abstract
// socket), as sd_notify does. False when the variable is unset or the
// datagram could not be sent; a program started by hand does nothing.
bool NotifyServiceManager(std::string_view state);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_SERVICE_NOTIFY_H_
