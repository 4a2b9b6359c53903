/*
 * Tests for OperatorLines, which gathers the lines passed to WindowLine or GravaLog from any
 * thread until the window's thread takes them. Take() returns an update holding the lines gathered
 * since the last take, plus a clear flag. The list holds at most kMaxLines lines, and the wake
 * callback runs once per batch of lines. Windows-1252 text comes out as UTF-8, and lines logged
 * while no list exists are lost.
 */
#include "zemb/app/window/operator_lines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zemb/core/event_log.h"

namespace zemb {
namespace {

using Lines = std::vector<std::string>;

// Returns prefix followed by n for each n from `from` up to but not including `to`, and nothing
// when from >= to; Numbered("b", 256, 300) gives b256 to b299, 44 lines.
Lines Numbered(const std::string& prefix, int from, int to) {
  Lines lines;
  for (int n = from; n < to; ++n) lines.push_back(prefix + std::to_string(n));
  return lines;
}

TEST(OperatorLinesTest, LinesFromManyThreadsKeepEachThreadsOrder) {
  std::atomic<int> wakes{0};
  OperatorLines list([&] { wakes.fetch_add(1); });
  constexpr int kThreads = 4;
  // 128 / 4 = 32 lines per thread, so together they exactly fill the list and no clear can happen.
  constexpr int kPerThread = OperatorLines::kMaxLines / kThreads;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int n = 0; n < kPerThread; ++n) {
        WindowLine(("t" + std::to_string(t) + " " + std::to_string(n)).c_str());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_GE(wakes.load(), 1);

  OperatorLines::Update update = list.Take();
  EXPECT_FALSE(update.clear);
  ASSERT_EQ(update.lines.size(), size_t{OperatorLines::kMaxLines});
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : update.lines) {
    // The text after "t" is the thread index (stoi stops at the space), and the text after the
    // space is that thread's counter.
    int t = std::stoi(line.substr(1));
    int n = std::stoi(line.substr(line.find(' ') + 1));
    // Threads may interleave freely, but each thread's lines must come out in the order it logged
    // them.
    EXPECT_EQ(n, next[t]) << line;
    ++next[t];
  }
  EXPECT_EQ(list.shown(), OperatorLines::kMaxLines);
}

// The list never holds more than 128 lines: the line that finds it full
// empties it, within one batch or across batches.
TEST(OperatorLinesTest, LineArrivingAtAFullListEmptiesItFirst) {
  struct Case {
    const char* name;
    int first_batch;   // lines taken first
    int second_batch;  // then these
    bool clear;        // of the second update
    Lines shown;       // the second update's lines
  };
  // With 127 taken, b0 fills the list and b1 finds it full, so only b1 shows; with 300 in one
  // batch, b128 and b256 each empty the list, leaving the 44 lines b256 to b299.
  const Case cases[] = {
      {"full list, one more", 128, 1, true, {"b0"}},
      {"one short of full, two more", 127, 2, true, {"b1"}},
      {"room left", 100, 28, false, Numbered("b", 0, 28)},
      {"one batch over two lists' worth", 0, 300, true, Numbered("b", 256, 300)},
      {"exactly full in one batch", 0, 128, false, Numbered("b", 0, 128)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OperatorLines list(nullptr);
    for (int n = 0; n < c.first_batch; ++n) WindowLine(("a" + std::to_string(n)).c_str());
    list.Take();
    for (int n = 0; n < c.second_batch; ++n) WindowLine(("b" + std::to_string(n)).c_str());
    OperatorLines::Update update = list.Take();
    EXPECT_EQ(update.clear, c.clear);
    EXPECT_EQ(update.lines, c.shown);
    // shown() counts this update's lines plus, unless the update cleared the list, the first batch
    // capped at kMaxLines.
    EXPECT_EQ(list.shown(), static_cast<int>(c.shown.size()) +
                                (c.clear ? 0 : std::min(c.first_batch, OperatorLines::kMaxLines)));
  }
}

TEST(OperatorLinesTest, DecodesWindows1252) {
  OperatorLines list(nullptr);
  // The raw Windows-1252 bytes must come out as the UTF-8 of the same letters, as the expected
  // string spells them.
  GravaLog("%s", "01 *ZEMB* Erro na comunica\xE7\xE3o(Envio)");
  EXPECT_EQ(list.Take().lines, Lines{"01 *ZEMB* Erro na comunica\u00E7\u00E3o(Envio)"});
}

TEST(OperatorLinesTest, WakesOncePerBatch) {
  int wakes = 0;
  OperatorLines list([&] { ++wakes; });
  EXPECT_TRUE(list.Take().lines.empty());
  WindowLine("um");
  WindowLine("dois");
  // The two lines logged before any Take() form one batch and wake the window once; after the
  // take, the next line wakes it again.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(list.Take().lines, (Lines{"um", "dois"}));
  WindowLine("tr\xEAs");
  EXPECT_EQ(wakes, 2);
}

// The list is destroyed while three threads still log, and logging must then carry on without it.
TEST(OperatorLinesTest, LinesQueuedWhenItGoesAwayAreDropped) {
  std::atomic<bool> stop{false};
  std::atomic<int> logged{0};
  std::vector<std::thread> loggers;
  {
    OperatorLines list(nullptr);
    for (int t = 0; t < 3; ++t) {
      loggers.emplace_back([&] {
        while (!stop.load()) {
          WindowLine("linha");
          logged.fetch_add(1);
        }
      });
    }
    while (logged.load() < 1000) std::this_thread::yield();
    EXPECT_FALSE(list.Take().lines.empty());
  }  // destroyed while the threads still log
  // A further 1000 lines are logged after the destruction, and none of them may reach a list made
  // later.
  int after = logged.load();
  while (logged.load() < after + 1000) std::this_thread::yield();
  stop.store(true);
  for (auto& thread : loggers) thread.join();

  OperatorLines next(nullptr);
  EXPECT_TRUE(next.Take().lines.empty());
}

}  // namespace
}  // namespace zemb
