/*
 * Checks BoundInFlight against a table of settings and limits, and tests WorkerGate's counting,
 * waking and bound changes, including under eight competing threads.
 */
#include "zemb/core/in_flight_bound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "zemb/core/worker_gate.h"

namespace zemb {
namespace {

// Tasks are checked first, then descriptors, and only a strictly smaller value replaces the bound
// and its reason. For {256, 3, 10} both limits give 1, so "tasks" stays. For {256, 100, 256},
// tasks give 100−16 = 84, then descriptors give (256−32)/3 = 74 and win.
TEST(InFlightBoundTest, SettingLoweredToWhatTheLimitsAllow) {
  struct Case {
    int setting;
    std::optional<uint64_t> tasks;
    std::optional<uint64_t> descriptors;
    int bound;
    const char* lowered_by;
  } cases[] = {
      {256, std::nullopt, std::nullopt, 256, ""},
      // systemd's default soft descriptor limit leaves room for 330.
      {256, std::nullopt, 1024, 256, ""},
      {256, std::nullopt, 256, 74, "descriptors"},
      {256, std::nullopt, 64, 10, "descriptors"},
      {256, 300, 524288, 256, ""},
      {256, 200, 524288, 184, "tasks"},
      // The smaller of the two wins.
      {256, 100, 256, 74, "descriptors"},
      {256, 50, 256, 34, "tasks"},
      // Limits below what the process needs for itself still leave one.
      {256, 3, 10, 1, "tasks"},
      {10, 100, 1024, 10, ""},
      {0, std::nullopt, std::nullopt, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << " tasks " << c.tasks.value_or(0)
                                    << " descriptors " << c.descriptors.value_or(0));
    const InFlightBound bound = BoundInFlight(c.setting, {c.tasks, c.descriptors});
    EXPECT_EQ(bound.bound, c.bound);
    EXPECT_EQ(bound.lowered_by, c.lowered_by);
  }
}

// WaitForPlace and WaitIdle return false when the timeout passes, and true once a Leave from
// another thread frees a place or empties the gate. After SetBound(1) with two inside, one Leave
// still leaves one taken, which already meets the bound.
TEST(WorkerGateTest, HoldsAtTheBoundAndWakesAWaiterWhenAWorkerLeaves) {
  WorkerGate gate(2);
  EXPECT_TRUE(gate.TryEnter());
  EXPECT_TRUE(gate.TryEnter());
  EXPECT_FALSE(gate.TryEnter());
  EXPECT_FALSE(gate.WaitForPlace(10));
  EXPECT_EQ(gate.taken(), 2);

  std::thread worker([&] { gate.Leave(); });
  EXPECT_TRUE(gate.WaitForPlace(10000));
  worker.join();
  EXPECT_TRUE(gate.TryEnter());

  // A lower bound holds new entries back until enough have left.
  gate.SetBound(1);
  gate.Leave();
  EXPECT_FALSE(gate.TryEnter());
  EXPECT_FALSE(gate.WaitIdle(10));
  std::thread last([&] { gate.Leave(); });
  EXPECT_TRUE(gate.WaitIdle(10000));
  last.join();
  EXPECT_EQ(gate.taken(), 0);
}

TEST(WorkerGateTest, NeverLetsMoreThanTheBoundIn) {
  WorkerGate gate(3);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        while (!gate.TryEnter()) gate.WaitForPlace(5);
        const int now = ++inside;
        int seen = most.load();
        // Raises `most` to `now` unless another thread has recorded a higher count; a failed
        // exchange reloads `seen`.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --inside;
        gate.Leave();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_LE(most.load(), 3);
  EXPECT_EQ(gate.taken(), 0);
}

}  // namespace
}  // namespace zemb
