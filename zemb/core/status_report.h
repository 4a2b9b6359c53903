#ifndef ZEMB_CORE_STATUS_REPORT_H_
#define ZEMB_CORE_STATUS_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "zemb/core/server_counters.h"

namespace zemb {

// The counters of a running server as its status file carries them.
struct StatusReport {
  std::string version;
  int64_t pid = 0;
  uint64_t uptime_s = 0;
  int64_t start_time_s = 0;  // when the server started, in seconds since 1970 (UTC)
  CounterSnapshot counters;
  // Flushes to the device since the start: of files, of directories.
  uint64_t file_flushes = 0;
  uint64_t directory_flushes = 0;
};

// The status file's name in the server's runtime directory.
inline constexpr char kStatusFileName[] = "zembd.status";

// The status file's text: "key value" lines, one figure each, beginning with
// the line "zemb-status 1"; each host's connect failures are on a line
// "connect_failures HOST:PORT N", the latency histogram's buckets on lines
// "latency_le_ms_BOUND N" (answers that took at most BOUND ms, since the
// start).
std::string FormatStatusReport(const StatusReport& report);

// Reads a status file's text; nothing when it is not one.
std::optional<StatusReport> ParseStatusReport(const std::string& text);

// One line for the service manager's STATUS=: the main counts and latency.
std::string StatusSummary(const CounterSnapshot& counters);

}  // namespace zemb

#endif  // ZEMB_CORE_STATUS_REPORT_H_
