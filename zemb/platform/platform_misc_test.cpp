#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "testing/test_support.h"
#include "zemb/platform/boot_identity.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/cp1252.h"
#include "zemb/platform/thread.h"

namespace zemb::platform {
namespace {

// The running boot is told, the same at every reading, and only a known
// boot matches itself.
TEST(BootIdentityTest, NamesTheRunningBootAlike) {
  const std::string boot = BootIdentity();
  ASSERT_FALSE(boot.empty());
  for (unsigned char c : boot) EXPECT_TRUE(c > 0x20 && c < 0x7F) << boot;
  EXPECT_TRUE(SameBoot(boot, BootIdentity()));
  EXPECT_TRUE(SameBoot(boot, boot));
  EXPECT_FALSE(SameBoot(boot, boot + "0"));
  EXPECT_FALSE(SameBoot("", boot));
  EXPECT_FALSE(SameBoot(boot, ""));
  EXPECT_FALSE(SameBoot("", ""));
}

TEST(Cp1252Test, DecodesToUtf8) {
  struct Case {
    const char* cp1252;
    const char* utf8;
  };
  const Case cases[] = {
      {"comunica\xE7\xE3o", "comunica\u00E7\u00E3o"},
      {"Conex\xE3o", "Conex\u00E3o"},
      {"poss\xEDvel", "poss\u00EDvel"},
      {"\x80 \x9F", "\u20AC \u0178"},
      {"\x81", "\uFFFD"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8);
}

TEST(ClockTest, TickDifferencesWrap) {
  uint32_t before = 0xFFFFFF00u;
  uint32_t after = 0x00000100u;
  EXPECT_EQ(after - before, 0x200u);
  uint32_t start = TickCount();
  Sleep(20);
#ifdef _WIN32
  // GetTickCount advances in steps of the system timer (10 to 16 ms).
  EXPECT_GE(TicksSince(start) + 16u, 20u);
#else
  EXPECT_GE(TicksSince(start), 20u);
#endif
}

TEST(ClockTest, LocalTimeIsInRange) {
  LocalTime now = GetLocalTime();
  EXPECT_GE(now.year, 2000);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.millisecond, 999);
}

TEST(ThreadTest, RunsDetachedWithTheGivenStack) {
  std::mutex lock;
  std::condition_variable done;
  bool ran = false;
  ASSERT_TRUE(StartDetachedThread(
      [&] {
        char buffer[4096] = {};
        buffer[0] = 1;
        std::lock_guard<std::mutex> guard(lock);
        ran = buffer[0] == 1;
        done.notify_one();
      },
      kWorkerStackSize));
  std::unique_lock<std::mutex> guard(lock);
  ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(10), [&] { return ran; }));
}

// A burst of detached threads, each started at once after the one before,
// with a worker's stack or the system's default (0): every body runs.
TEST(ThreadTest, EveryThreadOfABurstRunsItsBody) {
  constexpr int kThreads = 500;
  auto ran = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(
        StartDetachedThread([ran] { ran->fetch_add(1); }, i % 2 == 0 ? kWorkerStackSize : 0));
  }
  EXPECT_TRUE(testing::WaitFor([&] { return ran->load() == kThreads; }, 60)) << ran->load();
}

// What a body holds goes when the body ends, also where its thread stays to
// run a later body.
TEST(ThreadTest, WhatABodyHeldIsReleasedWhenItEnds) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  ASSERT_TRUE(StartDetachedThread([held] { (void)*held; }, kWorkerStackSize));
  held.reset();
  EXPECT_TRUE(testing::WaitFor([&] { return watch.expired(); }, 10));
}

// Two bodies started while a thread whose body ended waits for another:
// each runs on a thread of its own (each waits until the other runs).
TEST(ThreadTest, BodiesStartedTogetherRunTogether) {
  auto first = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(StartDetachedThread([first] { first->store(true); }, kWorkerStackSize));
  ASSERT_TRUE(testing::WaitFor([&] { return first->load(); }, 10));
  auto running = std::make_shared<std::atomic<int>>(0);
  auto finished = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(StartDetachedThread(
        [running, finished] {
          running->fetch_add(1);
          if (testing::WaitFor([&] { return running->load() == 2; }, 10)) finished->fetch_add(1);
        },
        kWorkerStackSize));
  }
  EXPECT_TRUE(testing::WaitFor([&] { return finished->load() == 2; }, 20)) << finished->load();
}

}  // namespace
}  // namespace zemb::platform
