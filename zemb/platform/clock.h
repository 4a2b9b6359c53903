#ifndef ZEMB_PLATFORM_CLOCK_H_
#define ZEMB_PLATFORM_CLOCK_H_

#include <cstdint>

namespace zemb::platform {

// A 32-bit millisecond counter from the monotonic clock. It wraps after about
// 49.7 days: compare two readings only by unsigned subtraction.
uint32_t TickCount();

inline uint32_t TicksSince(uint32_t start) { return TickCount() - start; }

void Sleep(uint32_t milliseconds);

struct LocalTime {
  int year;         // e.g. 2026
  int month;        // 1 to 12
  int day;          // 1 to 31
  int hour;         // 0 to 23
  int minute;       // 0 to 59
  int second;       // 0 to 59
  int millisecond;  // 0 to 999
};

LocalTime GetLocalTime();

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_CLOCK_H_
