/*
 * Builds the Prometheus text exposition of a status report: FormatOpenMetrics turns each counter
 * or group of counters into name-and-value samples and hands them to Exposition, which appends a
 * family's HELP and TYPE lines and its samples to one string. Settings text passes through UTF-8
 * conversion and LabelValue, millisecond values through Seconds, and Take moves the finished text
 * out.
 */
#include "zemb/core/open_metrics.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "zemb/platform/cp1252.h"

namespace zemb {
namespace {

// A label value: backslash, double quote and line feed escaped.
std::string LabelValue(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      // Every other byte, those of UTF-8 sequences included, is copied as it is.
      out += c;
    }
  }
  return out;
}

// Milliseconds as seconds, in the shortest decimal: 5 -> "0.005", 2500 -> "2.5".
std::string Seconds(uint64_t ms) {
  std::string text = std::to_string(ms / 1000);
  // Adding 1000 before taking the text keeps the remainder's leading zeros: 5 ms gives "1005",
  // whose last three digits are "005"; trailing zeros then go, so 2500 ms leaves "5" and gives
  // "2.5", and 60000 ms leaves nothing and gives "60".
  std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

class Exposition {
 public:
  // One family: its HELP and TYPE lines, then its samples (name with labels,
  // value); nothing when it has no sample.
  void Family(const char* name, const char* type, const char* help,
              const std::vector<std::pair<std::string, std::string>>& samples) {
    if (samples.empty()) return;
    out_ += std::string("# HELP ") + name + " " + help + "\n";
    out_ += std::string("# TYPE ") + name + " " + type + "\n";
    for (const auto& [sample, value] : samples) out_ += sample + " " + value + "\n";
  }

  template <typename N>
  void One(const char* name, const char* type, const char* help, N value) {
    // A single sample named as the family, with no labels.
    Family(name, type, help, {{name, std::to_string(value)}});
  }

  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

}  // namespace

std::string FormatOpenMetrics(const StatusReport& report) {
  const CounterSnapshot& c = report.counters;
  Exposition e;
  e.One("zemb_requests_claimed_total", "counter", "Request files claimed from the input directory.",
        c.claimed);
  e.One("zemb_requests_approved_total", "counter", "Requests answered, approved by the host.",
        c.approved);
  e.One("zemb_requests_declined_total", "counter", "Requests answered, declined by the host.",
        c.declined);
  std::vector<std::pair<std::string, std::string>> negative;
  // One sample per cause, in the order of the NegativeCause values and labelled with its name,
  // zero counts included.
  for (int i = 0; i < kNegativeCauses; ++i) {
    negative.emplace_back(std::string("zemb_requests_negative_total{cause=\"") +
                              NegativeCauseName(static_cast<NegativeCause>(i)) + "\"}",
                          std::to_string(c.negative[static_cast<size_t>(i)]));
  }
  e.Family("zemb_requests_negative_total", "counter",
           "Requests given a negative answer by the server, by cause.", negative);
  e.One("zemb_requests_in_flight", "gauge", "Requests claimed and not yet answered.", c.in_flight);
  e.One("zemb_requests_in_flight_limit", "gauge", "The bound on requests in flight.", c.bound);
  e.One("zemb_requests_waiting", "gauge",
        "Request files waiting in the input directory while every place is taken.", c.waiting);

  std::vector<std::pair<std::string, std::string>> latency;
  // The format's buckets are cumulative: each count is written as latency_at_most holds it, with
  // its bound in seconds, 5 ms as le="0.005".
  for (size_t i = 0; i < kLatencyBuckets; ++i) {
    latency.emplace_back(
        "zemb_answer_latency_seconds_bucket{le=\"" + Seconds(kLatencyBucketsMs[i]) + "\"}",
        std::to_string(c.latency_at_most[i]));
  }
  // The +Inf bucket covers every observation, so it repeats latency_count, as _count does.
  latency.emplace_back("zemb_answer_latency_seconds_bucket{le=\"+Inf\"}",
                       std::to_string(c.latency_count));
  latency.emplace_back("zemb_answer_latency_seconds_sum", Seconds(c.latency_sum_ms));
  latency.emplace_back("zemb_answer_latency_seconds_count", std::to_string(c.latency_count));
  e.Family("zemb_answer_latency_seconds", "histogram",
           "Time from a request's claim to its answer file.", latency);

  // Both kinds are written whatever their counts, so this family is never left out.
  e.Family("zemb_flushes_total", "counter",
           "Writes through to the device of files and of directories (journal, answers).",
           {{"zemb_flushes_total{kind=\"file\"}", std::to_string(report.file_flushes)},
            {"zemb_flushes_total{kind=\"directory\"}", std::to_string(report.directory_flushes)}});

  std::vector<std::pair<std::string, std::string>> failures;
  // Host addresses come from the settings as Windows-1252: converted to UTF-8, then escaped for
  // the label.
  for (const auto& [address, count] : c.connect_failures) {
    failures.emplace_back("zemb_host_connect_failures_total{address=\"" +
                              LabelValue(platform::Cp1252ToUtf8(address)) + "\"}",
                          std::to_string(count));
  }
  e.Family("zemb_host_connect_failures_total", "counter",
           "Failed connections to an authorisation host, by address (host:port as in the "
           "settings).",
           failures);

  e.One("zemb_start_time_seconds", "gauge", "When the server started, in seconds since 1970 (UTC).",
        report.start_time_s);
  // A constant 1 whose label carries the version.
  e.Family("zemb_build_info", "gauge", "The server's version (always 1).",
           {{"zemb_build_info{version=\"" + LabelValue(report.version) + "\"}", "1"}});
  return e.Take();
}

}  // namespace zemb
