#ifndef ZEMB_PLATFORM_WIN32_SERVICE_STATE_H_
#define ZEMB_PLATFORM_WIN32_SERVICE_STATE_H_

#include <windows.h>

namespace zemb::platform::win32 {

// Reports `state` (SERVICE_RUNNING...) to the Service Control Manager when
// the program runs as a service; false otherwise.
bool ReportServiceState(DWORD state, DWORD exit_code = NO_ERROR);

}  // namespace zemb::platform::win32

#endif  // ZEMB_PLATFORM_WIN32_SERVICE_STATE_H_
