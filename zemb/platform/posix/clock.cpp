/*
 * Gives platform time on POSIX: a millisecond tick from the monotonic clock, a thread sleep, and
 * the wall-clock time split into local calendar fields.
 */
#include "zemb/platform/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace zemb::platform {

uint32_t TickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds times 1000 plus nanoseconds over a million; 5 s and 250000000 ns give 5250. The 32-bit
  // result wraps about every 49.7 days.
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

LocalTime GetLocalTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts;
  localtime_r(&ts.tv_sec, &parts);
  return LocalTime{parts.tm_year + 1900,
                   parts.tm_mon + 1,
                   parts.tm_mday,
                   parts.tm_hour,
                   parts.tm_min,
                   parts.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000000)};
}

}  // namespace zemb::platform
