#include "zemb/platform/service_notify.h"

namespace zemb::platform {

// The Windows service manager learns the state from the service's own
// status reports (service_host): nothing to send here.
bool NotifyServiceManager(std::string_view) { return false; }

}  // namespace zemb::platform
