#include "zemb/platform/clock.h"

#include <windows.h>

namespace zemb::platform {

// The system's own 32-bit millisecond count since start-up; it wraps after
// about 49.7 days, as TicksSince expects.
uint32_t TickCount() { return ::GetTickCount(); }

void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

LocalTime GetLocalTime() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return LocalTime{now.wYear, now.wMonth,  now.wDay,         now.wHour,
                   now.wMinute, now.wSecond, now.wMilliseconds};
}

}  // namespace zemb::platform
