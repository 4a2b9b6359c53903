#include "zemb/platform/service_notify.h"

#include <windows.h>

#include "zemb/platform/win32/service_state.h"

namespace zemb::platform {

// The states the Service Control Manager knows: READY=1 is RUNNING,
// STOPPING=1 STOP_PENDING; the rest (STATUS=...) has no place there.
bool NotifyServiceManager(std::string_view state) {
  bool told = false;
  if (state.find("READY=1") != std::string_view::npos) {
    told = win32::ReportServiceState(SERVICE_RUNNING);
  }
  if (state.find("STOPPING=1") != std::string_view::npos) {
    told = win32::ReportServiceState(SERVICE_STOP_PENDING);
  }
  return told;
}

}  // namespace zemb::platform
