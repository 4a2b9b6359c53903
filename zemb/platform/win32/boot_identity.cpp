/*
 * Works out the boot moment as whole seconds of system time, the current time less the uptime.
 * SameBoot accepts two such values within kBootTimeSlackSeconds, because truncating each reading
 * to seconds can shift it.
 */
#include "zemb/platform/boot_identity.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace zemb::platform {
namespace {

constexpr unsigned long long kFileTimeUnitsPerSecond = 10000000ULL;

bool ParseSeconds(const std::string& text, long long& seconds) {
  // At most 18 digits keeps strtoll from overflowing, and signs or spaces are rejected.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  seconds = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

std::string BootIdentity() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const unsigned long long units =
      (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  const unsigned long long up_ms = ::GetTickCount64();
  const unsigned long long now_s = units / kFileTimeUnitsPerSecond;
  const unsigned long long up_s = up_ms / 1000;
  // Gives an empty string when uptime exceeds the clock. For example, now_s 100 with up_ms 250500
  // gives up_s 250; SameBoot then rejects the empty value.
  if (up_s > now_s) return "";
  return std::to_string(now_s - up_s);
}

bool SameBoot(const std::string& recorded, const std::string& current) {
  long long a = 0;
  long long b = 0;
  if (!ParseSeconds(recorded, a) || !ParseSeconds(current, b)) return false;
  return std::llabs(a - b) <= kBootTimeSlackSeconds;
}

}  // namespace zemb::platform
