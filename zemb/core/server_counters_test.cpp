/*
 * Checks ServerCounters against hand-worked numbers: the outcome counts and in-flight count, the
 * nearest-rank percentiles, the time window and the ring limit of the latency samples, and the
 * cumulative histogram at each bucket edge. Another case checks concurrent updates from several
 * threads. The StatusReport cases feed a filled CounterSnapshot through FormatStatusReport and
 * ParseStatusReport and require the text to come back unchanged. They also check the one-line
 * StatusSummary, and that ParseStatusReport refuses malformed text but passes over keys it does
 * not know.
 */
#include "zemb/core/server_counters.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zemb/core/status_report.h"

namespace zemb {
namespace {

// Three claims against one RequestDone leave 2 in flight; the four answers give samples 10, 20, 30
// and 40, so p50 has rank 2 (20) and p99 rank 4 (40).
TEST(ServerCounters, CountsEachOutcomeAndTheRequestsInFlight) {
  ServerCounters counters;
  counters.RequestClaimed();
  counters.RequestClaimed();
  counters.RequestClaimed();
  counters.Approved(10, 1000);
  counters.Declined(20, 1000);
  counters.Negative(NegativeCause::kReceive, 30, 1000);
  counters.Negative(NegativeCause::kReceive, 40, 1000);
  counters.RequestDone();
  // Failures are counted by the host string exactly as passed in.
  counters.ConnectFailed("127.0.0.1:6000");
  counters.ConnectFailed("127.0.0.1:6000");
  counters.ConnectFailed("host.example:6001");

  CounterSnapshot c = counters.Snapshot(1000);
  EXPECT_EQ(c.claimed, 3u);
  EXPECT_EQ(c.approved, 1u);
  EXPECT_EQ(c.declined, 1u);
  EXPECT_EQ(c.negative[static_cast<int>(NegativeCause::kReceive)], 2u);
  EXPECT_EQ(c.NegativeTotal(), 2u);
  EXPECT_EQ(c.Answered(), 4u);
  EXPECT_EQ(c.in_flight, 2);
  EXPECT_EQ(c.connect_failures,
            (std::map<std::string, uint64_t>{{"127.0.0.1:6000", 2}, {"host.example:6001", 1}}));
  EXPECT_EQ(c.latency_samples, 4u);
  EXPECT_EQ(c.latency_p50_ms, 20u);
  EXPECT_EQ(c.latency_p99_ms, 40u);
}

TEST(ServerCounters, LatencyPercentilesByNearestRank) {
  ServerCounters counters;
  // 1..100 ms in a scrambled order: p50 is 50, p99 is 99.
  for (uint32_t i = 0; i < 100; ++i) counters.Approved((i * 37) % 100 + 1, 5000);
  CounterSnapshot c = counters.Snapshot(5000);
  EXPECT_EQ(c.latency_samples, 100u);
  EXPECT_EQ(c.latency_p50_ms, 50u);
  EXPECT_EQ(c.latency_p99_ms, 99u);
}

TEST(ServerCounters, LatencyCoversOnlyTheLastMinutesAndTheLatestAnswers) {
  ServerCounters counters;
  const uint32_t window = ServerCounters::kLatencyWindowMs;
  // The tick counter wraps in between: ages are taken modulo 2^32.
  const uint32_t old_tick = 0xFFFFFF00u;
  counters.Approved(5000, old_tick);
  counters.Approved(7, old_tick + window);
  // At this tick the 5000 ms sample is window+1 ms old and falls outside the window, while the 7
  // ms sample is 1 ms old.
  CounterSnapshot c = counters.Snapshot(old_tick + window + 1);
  EXPECT_EQ(c.latency_samples, 1u);
  EXPECT_EQ(c.latency_p99_ms, 7u);
  EXPECT_EQ(c.approved, 2u);  // the counts themselves never expire

  // A full ring keeps the latest answers only.
  for (size_t i = 0; i < ServerCounters::kLatencyRing; ++i) counters.Declined(3, 100);
  // All samples carry tick 100, so at tick 100 their age is 0.
  c = counters.Snapshot(100);
  EXPECT_EQ(c.latency_samples, ServerCounters::kLatencyRing);
  EXPECT_EQ(c.latency_p99_ms, 3u);

  // A new counter set has no samples, so the percentile code is not reached.
  EXPECT_EQ(ServerCounters().Snapshot(0).latency_samples, 0u);
}

// Every answer since the start lands in the first bucket whose bound it does
// not exceed (bounds inclusive); the buckets are cumulative, the sum exact.
TEST(ServerCounters, LatencyHistogramCountsEveryAnswerSinceTheStart) {
  ServerCounters counters;
  struct Case {
    uint32_t latency_ms;
    size_t first_bucket;  // kLatencyBuckets: only the unbounded one
  };
  // Pairs on each side of the bounds 5, 10 and 1000, plus the last bound 60000 (index 12); 60001
  // and UINT32_MAX reach only the unbounded bucket, so no latency_at_most entry counts them.
  const Case cases[] = {{0, 0},
                        {5, 0},
                        {6, 1},
                        {10, 1},
                        {11, 2},
                        {1000, 7},
                        {1001, 8},
                        {60000, 12},
                        {60001, kLatencyBuckets},
                        {UINT32_MAX, kLatencyBuckets}};
  uint64_t sum = 0;
  for (const Case& c : cases) {
    // A separate counter set per case, so each snapshot shows that answer alone.
    ServerCounters one;
    one.Declined(c.latency_ms, 0);
    const CounterSnapshot snapshot = one.Snapshot(0);
    for (size_t i = 0; i < kLatencyBuckets; ++i) {
      EXPECT_EQ(snapshot.latency_at_most[i], i >= c.first_bucket ? 1u : 0u)
          << c.latency_ms << " ms, bucket " << i;
    }
    EXPECT_EQ(snapshot.latency_count, 1u);
    EXPECT_EQ(snapshot.latency_sum_ms, c.latency_ms);
    // The same latency also goes into the shared counters, under a negative outcome, to check the
    // totals afterwards.
    counters.Negative(NegativeCause::kSend, c.latency_ms, 0);
    sum += c.latency_ms;
  }
  // Unlike the percentiles, the histogram keeps answers older than the window.
  const CounterSnapshot later = counters.Snapshot(ServerCounters::kLatencyWindowMs * 2);
  EXPECT_EQ(later.latency_samples, 0u);
  EXPECT_EQ(later.latency_count, std::size(cases));
  // The sum includes UINT32_MAX; it is held in 64 bits, so adding it does not overflow.
  EXPECT_EQ(later.latency_sum_ms, sum);
  // Only 0 and 5 fit within the first bound.
  EXPECT_EQ(later.latency_at_most[0], 2u);
  // Every case but 60001 and UINT32_MAX fits within the last bound, so 10 - 2 = 8.
  EXPECT_EQ(later.latency_at_most[kLatencyBuckets - 1], std::size(cases) - 2);
}

TEST(ServerCounters, ManyThreadsLoseNoCount) {
  ServerCounters counters;
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counters, t] {
      for (int i = 0; i < kEach; ++i) {
        counters.RequestClaimed();
        if (i % 2 == 0) {
          counters.Approved(static_cast<uint32_t>(i), 0);
        } else {
          counters.Negative(NegativeCause::kConnect, 1, 0);
          // Threads alternate between h0 and h1 by parity, so half the iterations add a failure
          // split over two keys.
          counters.ConnectFailed("h" + std::to_string(t % 2));
        }
        counters.RequestDone();
        // Occasional snapshots take both locks while other threads are writing.
        if (i % 500 == 0) counters.Snapshot(0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  CounterSnapshot c = counters.Snapshot(0);
  EXPECT_EQ(c.claimed, uint64_t{kThreads * kEach});
  EXPECT_EQ(c.approved + c.NegativeTotal(), uint64_t{kThreads * kEach});
  EXPECT_EQ(c.in_flight, 0);
  EXPECT_EQ(c.connect_failures["h0"] + c.connect_failures["h1"], uint64_t{kThreads * kEach / 2});
  // 16000 answers overflow the 4096-slot ring, and every sample has tick 0, so the window is full.
  EXPECT_EQ(c.latency_samples, ServerCounters::kLatencyRing);
  EXPECT_EQ(c.latency_count, uint64_t{kThreads * kEach});
  // Latencies are at most 1999 ms, within the last bound, so the last cumulative entry counts
  // every answer.
  EXPECT_EQ(c.latency_at_most[kLatencyBuckets - 1], uint64_t{kThreads * kEach});
}

TEST(StatusReport, ReadsBackWhatItWrites) {
  StatusReport report;
  report.version = "1.2.3";
  report.pid = 4242;
  report.uptime_s = 77;
  CounterSnapshot& c = report.counters;
  c.claimed = 10;
  c.approved = 6;
  c.declined = 1;
  // Causes get 1 to 6, so the negative total is 21 and the establishment cause (index 1) has 2.
  for (int i = 0; i < kNegativeCauses; ++i) c.negative[i] = static_cast<uint64_t>(i + 1);
  c.in_flight = 2;
  c.bound = 256;
  c.waiting = 40;
  c.latency_samples = 7;
  c.latency_p50_ms = 12;
  c.latency_p99_ms = 345;
  // A host containing blanks must survive the round trip.
  c.connect_failures = {{"10.0.0.1:6000", 3}, {"a host with blanks:1", 9}};
  report.file_flushes = 31;
  report.directory_flushes = 17;
  report.start_time_s = 1765965449;
  c.latency_count = 9;
  c.latency_sum_ms = 123456;
  // i/2 gives 0 for buckets 0 and 1 and 1 for bucket 2, the values the text check below expects
  // for bounds 5, 10 and 25.
  for (size_t i = 0; i < kLatencyBuckets; ++i) c.latency_at_most[i] = i / 2;

  const std::string text = FormatStatusReport(report);
  EXPECT_EQ(text.rfind("zemb-status 1\n", 0), 0u);
  EXPECT_NE(text.find("\nnegative_establishment 2\n"), std::string::npos);
  EXPECT_NE(text.find("\nin_flight 2\nbound 256\nwaiting 40\n"), std::string::npos);
  std::optional<StatusReport> back = ParseStatusReport(text);
  ASSERT_TRUE(back);
  // Formatting the parsed report reproduces the text byte for byte, so no field is lost or
  // reformatted.
  EXPECT_EQ(FormatStatusReport(*back), text);
  EXPECT_EQ(back->counters.connect_failures, c.connect_failures);
  EXPECT_EQ(back->file_flushes, 31u);
  EXPECT_EQ(back->directory_flushes, 17u);
  EXPECT_EQ(back->start_time_s, 1765965449);
  EXPECT_EQ(back->counters.latency_at_most, c.latency_at_most);
  EXPECT_NE(text.find("\nlatency_le_ms_5 0\nlatency_le_ms_10 0\nlatency_le_ms_25 1\n"),
            std::string::npos)
      << text;

  // The waiting count appears in the summary only while it is nonzero.
  EXPECT_EQ(StatusSummary(c),
            "10 claimed, 6 approved, 1 declined, 21 negative, 2 in flight of 256, 40 waiting; "
            "answer p50 12 ms, p99 345 ms");
  // Nobody waiting: not mentioned.
  c.waiting = 0;
  EXPECT_EQ(StatusSummary(c).rfind("10 claimed, 6 approved, 1 declined, 21 negative, "
                                   "2 in flight of 256; answer",
                                   0),
            0u);
}

TEST(StatusReport, RefusesWhatIsNotAStatusFile) {
  for (const char* text :
       {"", "[Tempos]\nTOutIni=1\n", "zemb-status 1\nclaimed x\n", "zemb-status 1\nclaimed\n",
        "zemb-status 2\nclaimed 1\n", "zemb-status 1\nconnect_failures host\n"}) {
    // Refused are an empty text, a text without the status header, a value that is not a number, a
    // key without a value, header version 2, and a connect_failures entry without a count.
    EXPECT_FALSE(ParseStatusReport(text)) << text;
  }
  // Keys of a later version are skipped, a bucket bound too.
  std::optional<StatusReport> later =
      ParseStatusReport("zemb-status 1\nclaimed 4\nnew_key 1\nlatency_le_ms_7 3\n");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->counters.claimed, 4u);
  // The unmatched bucket line sets nothing, so every latency_at_most entry stays 0.
  EXPECT_EQ(later->counters.latency_at_most, (std::array<uint64_t, kLatencyBuckets>{}));
}

}  // namespace
}  // namespace zemb
