/*
 * Checks FormatOpenMetrics on a fixed report: each expected block of TYPE line and samples
 * appears, every line fits the HELP, TYPE, samples layout of its family, label values from the
 * settings are escaped, and a family without samples is left out.
 */
#include "zemb/core/open_metrics.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zemb {
namespace {

// A report with known values in the counters the exposition writes.
StatusReport Sample() {
  StatusReport report;
  report.version = "0.68.1";
  report.pid = 4242;
  report.start_time_s = 1765965449;
  CounterSnapshot& c = report.counters;
  c.claimed = 12;
  c.approved = 7;
  c.declined = 2;
  c.negative[static_cast<size_t>(NegativeCause::kValidation)] = 1;
  c.negative[static_cast<size_t>(NegativeCause::kConnect)] = 2;
  c.in_flight = 0;
  c.bound = 256;
  c.waiting = 3;
  c.latency_count = 12;
  // 2505 ms must come out as the sum "2.505" seconds.
  c.latency_sum_ms = 2505;
  // Buckets 0, 1 and 2 hold their index and all later ones 12, equal to latency_count, so the
  // counts are cumulative and match the +Inf bucket.
  for (size_t i = 0; i < kLatencyBuckets; ++i) c.latency_at_most[i] = i < 3 ? i : 12;
  c.connect_failures = {{"127.0.0.2:6000", 4}};
  report.file_flushes = 25;
  report.directory_flushes = 13;
  return report;
}

// The exposition as a reader of the text format takes it: each family's
// HELP and TYPE, then its samples.
TEST(OpenMetrics, EveryCounterUnderItsConventionalName) {
  const std::string text = FormatOpenMetrics(Sample());
  // Pieces of the text, each searched for on its own; the histogram is split into three pieces, so
  // buckets between those listed are not checked.
  const char* expected[] = {
      "# TYPE zemb_requests_claimed_total counter\nzemb_requests_claimed_total 12\n",
      "# TYPE zemb_requests_approved_total counter\nzemb_requests_approved_total 7\n",
      "# TYPE zemb_requests_declined_total counter\nzemb_requests_declined_total 2\n",
      "# TYPE zemb_requests_negative_total counter\n"
      "zemb_requests_negative_total{cause=\"validation\"} 1\n"
      "zemb_requests_negative_total{cause=\"establishment\"} 0\n"
      "zemb_requests_negative_total{cause=\"connect\"} 2\n"
      "zemb_requests_negative_total{cause=\"send\"} 0\n"
      "zemb_requests_negative_total{cause=\"receive\"} 0\n"
      "zemb_requests_negative_total{cause=\"other\"} 0\n",
      "# TYPE zemb_requests_in_flight gauge\nzemb_requests_in_flight 0\n",
      "# TYPE zemb_requests_in_flight_limit gauge\nzemb_requests_in_flight_limit 256\n",
      "# TYPE zemb_requests_waiting gauge\nzemb_requests_waiting 3\n",
      "# TYPE zemb_answer_latency_seconds histogram\n"
      "zemb_answer_latency_seconds_bucket{le=\"0.005\"} 0\n"
      "zemb_answer_latency_seconds_bucket{le=\"0.01\"} 1\n"
      "zemb_answer_latency_seconds_bucket{le=\"0.025\"} 2\n"
      "zemb_answer_latency_seconds_bucket{le=\"0.05\"} 12\n",
      "zemb_answer_latency_seconds_bucket{le=\"2.5\"} 12\n",
      "zemb_answer_latency_seconds_bucket{le=\"60\"} 12\n"
      "zemb_answer_latency_seconds_bucket{le=\"+Inf\"} 12\n"
      "zemb_answer_latency_seconds_sum 2.505\n"
      "zemb_answer_latency_seconds_count 12\n",
      "# TYPE zemb_flushes_total counter\nzemb_flushes_total{kind=\"file\"} 25\n"
      "zemb_flushes_total{kind=\"directory\"} 13\n",
      "# TYPE zemb_host_connect_failures_total counter\n"
      "zemb_host_connect_failures_total{address=\"127.0.0.2:6000\"} 4\n",
      "# TYPE zemb_start_time_seconds gauge\nzemb_start_time_seconds 1765965449\n",
      "# TYPE zemb_build_info gauge\nzemb_build_info{version=\"0.68.1\"} 1\n",
  };
  for (const char* part : expected) EXPECT_NE(text.find(part), std::string::npos) << part << text;

  // Only comments and samples, each family's comments right before it.
  std::istringstream lines(text);
  std::string line;
  // The family whose HELP line came last; TYPE and sample lines must start with its name.
  std::string help_of;
  while (std::getline(lines, line)) {
    if (line.rfind("# HELP ", 0) == 0) {
      // The name runs from after "# HELP " to the next blank.
      help_of = line.substr(7, line.find(' ', 7) - 7);
      continue;
    }
    ASSERT_FALSE(line.empty());
    if (line.rfind("# TYPE ", 0) == 0) {
      // The TYPE line must name the same family, followed by a blank.
      EXPECT_EQ(line.substr(7, help_of.size() + 1), help_of + " ") << line;
      continue;
    }
    // A sample's name begins with its family's, as _bucket, _sum and _count do for the histogram.
    EXPECT_EQ(line.rfind(help_of, 0), 0u) << line;
  }
  EXPECT_EQ(text.back(), '\n');
}

// Text from the settings is made a valid label value; an empty family is
// left out rather than written without samples.
TEST(OpenMetrics, LabelValuesAreEscapedAndEmptyFamiliesLeftOut) {
  StatusReport report = Sample();
  report.counters.connect_failures = {{"caix\xE3o \"a\"\\b\nc:1", 1}};
  std::string text = FormatOpenMetrics(report);
  EXPECT_NE(text.find("zemb_host_connect_failures_total{address=\"caix\xC3\xA3o "
                      "\\\"a\\\"\\\\b\\nc:1\"} 1\n"),
            std::string::npos)
      << text;

  // With no failures recorded, the family has no samples and must vanish entirely, HELP and TYPE
  // lines included.
  report.counters.connect_failures.clear();
  text = FormatOpenMetrics(report);
  EXPECT_EQ(text.find("zemb_host_connect_failures_total"), std::string::npos) << text;
}

}  // namespace
}  // namespace zemb
