/*
 * Writes a server's status as "key value" lines under a fixed header, reads such text back into a
 * StatusReport, and builds a one-line summary from the counters. FormatStatusReport and
 * ParseStatusReport share the header and the bucket-key prefix, so text written by one reads back
 * with the other. The parser needs the header first. It refuses the whole text on any line without
 * a space or with a figure that is not plain digits. Well-formed keys it does not know are
 * skipped, so text with added keys still parses.
 */
#include "zemb/core/status_report.h"

#include <cstdlib>
#include <sstream>

namespace zemb {
namespace {

constexpr char kHeader[] = "zemb-status 1";
constexpr char kBucketKey[] = "latency_le_ms_";

bool ParseCount(const std::string& text, uint64_t& value) {
  // Only plain decimal digits pass. "", "-1", "+3" and " 7" are refused, so strtoull never sees a
  // sign or a blank; "42" gives 42.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

std::string FormatStatusReport(const StatusReport& report) {
  const CounterSnapshot& c = report.counters;
  std::ostringstream out;
  out << kHeader << "\n";
  out << "version " << report.version << "\n";
  out << "pid " << report.pid << "\n";
  out << "uptime_s " << report.uptime_s << "\n";
  out << "start_time_s " << report.start_time_s << "\n";
  out << "claimed " << c.claimed << "\n";
  out << "approved " << c.approved << "\n";
  out << "declined " << c.declined << "\n";
  for (int i = 0; i < kNegativeCauses; ++i) {
    out << "negative_" << NegativeCauseName(static_cast<NegativeCause>(i)) << " " << c.negative[i]
        << "\n";
  }
  out << "in_flight " << c.in_flight << "\n";
  out << "bound " << c.bound << "\n";
  out << "waiting " << c.waiting << "\n";
  // The window is written in whole seconds, truncated by integer division. The parser reads this
  // key's figure but stores it nowhere.
  out << "latency_window_s " << ServerCounters::kLatencyWindowMs / 1000 << "\n";
  out << "latency_samples " << c.latency_samples << "\n";
  out << "latency_p50_ms " << c.latency_p50_ms << "\n";
  out << "latency_p99_ms " << c.latency_p99_ms << "\n";
  out << "latency_count " << c.latency_count << "\n";
  out << "latency_sum_ms " << c.latency_sum_ms << "\n";
  for (size_t i = 0; i < kLatencyBuckets; ++i) {
    // Each bucket's key is the prefix followed by its bound in decimal. A bound of 50 would give
    // the line "latency_le_ms_50 N".
    out << kBucketKey << kLatencyBucketsMs[i] << " " << c.latency_at_most[i] << "\n";
  }
  out << "file_flushes " << report.file_flushes << "\n";
  out << "directory_flushes " << report.directory_flushes << "\n";
  // Each host gets one line. The parser splits that line at its last space, so a host text that
  // holds spaces still reads back.
  for (const auto& [host, count] : c.connect_failures) {
    out << "connect_failures " << host << " " << count << "\n";
  }
  return out.str();
}

std::optional<StatusReport> ParseStatusReport(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  // The first line must equal the header exactly; empty text or any other first line yields
  // nothing.
  if (!std::getline(in, line) || line != kHeader) return std::nullopt;
  StatusReport report;
  CounterSnapshot& c = report.counters;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    // A line without a space, including an empty line in the middle, refuses the whole text.
    if (space == std::string::npos) return std::nullopt;
    const std::string key = line.substr(0, space);
    // The value is everything after the first space, so a version text keeps any spaces inside it.
    std::string value = line.substr(space + 1);
    uint64_t n = 0;
    if (key == "version") {
      report.version = value;
      continue;
    }
    if (key == "connect_failures") {
      // "connect_failures a b:1 3" gives host "a b:1" with count 3. If a host appears twice, the
      // later count wins.
      const size_t last = value.rfind(' ');
      if (last == std::string::npos || !ParseCount(value.substr(last + 1), n)) return std::nullopt;
      c.connect_failures[value.substr(0, last)] = n;
      continue;
    }
    // Only in_flight may carry a leading minus: "-5" gives -5, while "-" alone leaves an empty
    // count and is refused.
    if (key == "in_flight" && !value.empty() && value[0] == '-') {
      // A negative gauge would be a fault of the writer; show it as it is.
      if (!ParseCount(value.substr(1), n)) return std::nullopt;
      c.in_flight = -static_cast<int64_t>(n);
      continue;
    }
    // Every remaining key needs a plain count, even one that is skipped later. An unknown key with
    // a non-numeric value therefore refuses the text.
    if (!ParseCount(value, n)) return std::nullopt;
    if (key == "pid") {
      report.pid = static_cast<int64_t>(n);
    } else if (key == "uptime_s") {
      report.uptime_s = n;
    } else if (key == "start_time_s") {
      report.start_time_s = static_cast<int64_t>(n);
    } else if (key == "latency_count") {
      c.latency_count = n;
    } else if (key == "latency_sum_ms") {
      c.latency_sum_ms = n;
    } else if (key.rfind(kBucketKey, 0) == 0) {
      // A bound this version does not have is skipped.
      for (size_t i = 0; i < kLatencyBuckets; ++i) {
        // The sizeof minus 1 is the prefix's length without its terminating NUL. The rest of the
        // key is compared with each known bound's decimal text; a key matching none changes
        // nothing.
        if (key.substr(sizeof kBucketKey - 1) == std::to_string(kLatencyBucketsMs[i])) {
          c.latency_at_most[i] = n;
        }
      }
    } else if (key == "claimed") {
      c.claimed = n;
    } else if (key == "approved") {
      c.approved = n;
    } else if (key == "declined") {
      c.declined = n;
    } else if (key == "in_flight") {
      c.in_flight = static_cast<int64_t>(n);
    } else if (key == "bound") {
      c.bound = static_cast<int64_t>(n);
    } else if (key == "waiting") {
      c.waiting = static_cast<int64_t>(n);
    } else if (key == "file_flushes") {
      report.file_flushes = n;
    } else if (key == "directory_flushes") {
      report.directory_flushes = n;
    } else if (key == "latency_samples") {
      c.latency_samples = static_cast<uint32_t>(n);
    } else if (key == "latency_p50_ms") {
      c.latency_p50_ms = static_cast<uint32_t>(n);
    } else if (key == "latency_p99_ms") {
      c.latency_p99_ms = static_cast<uint32_t>(n);
    } else {
      for (int i = 0; i < kNegativeCauses; ++i) {
        // Each cause's key is built as "negative_" plus its name. A key matching no cause falls
        // through unchanged.
        if (key == std::string("negative_") + NegativeCauseName(static_cast<NegativeCause>(i))) {
          c.negative[i] = n;
        }
      }
      // Other keys (latency_window_s, keys of a later version) are skipped.
    }
  }
  // Any key absent from the text keeps the default its type gives it.
  return report;
}

std::string StatusSummary(const CounterSnapshot& c) {
  std::ostringstream out;
  out << c.claimed << " claimed, " << c.approved << " approved, " << c.declined << " declined, "
      << c.NegativeTotal() << " negative, " << c.in_flight << " in flight";
  // An example line: "5 claimed, 4 approved, 1 declined, 0 negative, 2 in flight of 8, 3 waiting;
  // answer p50 12 ms, p99 40 ms". The "of", "waiting" and latency parts appear only when their
  // figures are above zero.
  if (c.bound > 0) out << " of " << c.bound;
  if (c.waiting > 0) out << ", " << c.waiting << " waiting";
  if (c.latency_samples > 0) {
    out << "; answer p50 " << c.latency_p50_ms << " ms, p99 " << c.latency_p99_ms << " ms";
  }
  return out.str();
}

}  // namespace zemb
