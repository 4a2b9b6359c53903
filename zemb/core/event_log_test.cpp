/*
 * Tests the log and the window list with a fixed clock, so file names and stamps are known in
 * advance. Cases cover the window-only path, appending and the switch to a new daily file, cuts
 * with the "[...]" mark, control bytes shown as escapes, failures to open, percent signs in
 * arguments, whole lines under eight threads, and the sink's detach while others log.
 */
#include "zemb/core/event_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_support.h"
#include "testing/window_lines.h"

namespace zemb {
namespace {

// FixedClock returns this for each line; cases change it between calls to move the clock.
platform::LocalTime fixed_time;
platform::LocalTime FixedClock() { return fixed_time; }

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fields run year, month, day, hour, minute, second, millisecond: these give the file
    // "LT020327.txt" and the stamp "09:05:03.007 ".
    fixed_time = {2027, 3, 2, 9, 5, 3, 7};
    SetLogClockForTesting(FixedClock);
  }
  // Restores the real clock and clears the process-wide log directory, so later tests start from
  // the defaults.
  void TearDown() override {
    SetLogClockForTesting(nullptr);
    SetLogDirectory("");
  }

  testing::TempDir dir_;
  testing::WindowLines window_;
};

TEST_F(EventLogTest, WithoutLogDirectoryOnlyTheWindowSeesTheMessage) {
  SetLogDirectory("");
  EXPECT_TRUE(GravaLog("Arquivo %s encontrado", "x.ENV"));
  // Without a directory the line has no stamp and no leading blank.
  EXPECT_EQ(window_.lines(), std::vector<std::string>{"Arquivo x.ENV encontrado"});
}

TEST_F(EventLogTest, LineGoesToTheDailyFileWithStampAndCrLf) {
  SetLogDirectory(dir_.path());
  EXPECT_TRUE(GravaLog("Arquivo %s encontrado", "/in/00000001.ENV"));
  EXPECT_EQ(testing::ReadFile(dir_ / "LT020327.txt"),
            "09:05:03.007 Arquivo /in/00000001.ENV encontrado\r\n");
  // The window gets the line from the blank after the stamp onward, hence the leading space.
  EXPECT_EQ(window_.lines(), std::vector<std::string>{" Arquivo /in/00000001.ENV encontrado"});
}

TEST_F(EventLogTest, LinesAreAppendedAndNewDateStartsNewFile) {
  SetLogDirectory(dir_.path());
  fixed_time = {2026, 12, 14, 23, 59, 59, 999};
  GravaLog("before");
  // A line feed that opens the message is kept, not escaped, so it lands inside the file's line.
  GravaLog("\n*** line feed kept");
  fixed_time = {2026, 12, 15, 0, 0, 0, 0};
  GravaLog("after");
  EXPECT_EQ(testing::ReadFile(dir_ / "LT141226.txt"),
            "23:59:59.999 before\r\n23:59:59.999 \n*** line feed kept\r\n");
  EXPECT_EQ(testing::ReadFile(dir_ / "LT151226.txt"), "00:00:00.000 after\r\n");
}

TEST_F(EventLogTest, OverlongLinesAreCutWithAMarkNeverDropped) {
  SetLogDirectory(dir_.path());
  // A 301-byte message plus the 13-byte stamp fills exactly the 314-byte limit; one byte more is
  // cut.
  const std::string fits(314 - 13, 'a');
  const std::string too_long(315 - 13, 'b');
  const std::string far_too_long(2000, 'c');  // past the formatting buffer too
  EXPECT_TRUE(GravaLog("%s", fits.c_str()));
  EXPECT_TRUE(GravaLog("%s", too_long.c_str()));
  EXPECT_TRUE(GravaLog("*** Nome de Arquivo Invalido: \"%s\"", far_too_long.c_str()));
  // A cut line keeps 314 - 13 - 5 = 296 bytes plus the 5-byte mark. For the 2000-byte argument the
  // 31-byte prefix takes its share first, leaving 265 'c's, although the formatting buffer had cut
  // the message already.
  const std::string cut_b = std::string(314 - 13 - 5, 'b') + "[...]";
  const std::string cut_c =
      "*** Nome de Arquivo Invalido: \"" + std::string(314 - 13 - 5 - 31, 'c') + "[...]";
  EXPECT_EQ(testing::ReadFile(dir_ / "LT020327.txt"), "09:05:03.007 " + fits + "\r\n" +
                                                          "09:05:03.007 " + cut_b + "\r\n" +
                                                          "09:05:03.007 " + cut_c + "\r\n");
  EXPECT_EQ(window_.lines(), (std::vector<std::string>{" " + fits, " " + cut_b, " " + cut_c}));

  SetLogDirectory("");
  window_.Clear();
  // Without a directory the limit is 500 bytes: 500 fit, and 501 become 495 plus the mark.
  EXPECT_TRUE(GravaLog("%s", std::string(500, 'c').c_str()));
  EXPECT_TRUE(GravaLog("%s", std::string(501, 'd').c_str()));
  EXPECT_EQ(window_.lines(),
            (std::vector<std::string>{std::string(500, 'c'), std::string(495, 'd') + "[...]"}));
}

TEST_F(EventLogTest, ControlBytesFromOutsideCannotForgeALine) {
  // A request name with CR LF, a value with terminal escapes: each event
  // stays one line of the file and of the window, its control bytes shown.
  SetLogDirectory(dir_.path());
  // The argument carries a forged stamp and server line; its CR LF become escapes, so the file
  // keeps one line per event.
  EXPECT_TRUE(GravaLog("Arquivo %s encontrado",
                       "/in/1\r\n23:59:59.999 *** Servidor encerrado: 0 pedido(s)\r\n.ENV"));
  // Tab, DEL and the other control bytes become \xHH, while the high byte at the end passes
  // unchanged.
  EXPECT_TRUE(GravaLog("*ZEMB* Campo [000-000 = %s] invalido", "\x1B[2J\a\x1A\x7F\t\xE7"));
  EXPECT_EQ(testing::ReadFile(dir_ / "LT020327.txt"),
            "09:05:03.007 Arquivo /in/1\\x0D\\x0A23:59:59.999 *** Servidor encerrado: 0 "
            "pedido(s)\\x0D\\x0A.ENV encontrado\r\n"
            "09:05:03.007 *ZEMB* Campo [000-000 = \\x1B[2J\\x07\\x1A\\x7F\\x09\xE7] invalido\r\n");
  EXPECT_EQ(window_.lines().back(),
            " *ZEMB* Campo [000-000 = \\x1B[2J\\x07\\x1A\\x7F\\x09\xE7] invalido");

  // Escapes count in the line's length; a cut never splits one.
  const std::string name(320, '\n');
  EXPECT_TRUE(GravaLog("Arquivo %s", name.c_str()));
  std::string expected = "Arquivo ";
  while (13 + expected.size() + 4 <= 314 - 5) expected += "\\x0A";
  EXPECT_EQ(window_.lines().back(), " " + expected + "[...]");

  SetLogDirectory("");
  // This line feed follows "x\r" and does not open the message, so it is escaped too.
  EXPECT_TRUE(GravaLog("x%sy", "\r\n"));
  EXPECT_EQ(window_.lines().back(), "x\\x0D\\x0Ay");
}

TEST_F(EventLogTest, MissingDirectoryIsReportedInTheWindowOnly) {
  SetLogDirectory(dir_ / "absent");
  // The line reaches the window before the open fails; the error names only the file, and the
  // directory is not created.
  EXPECT_FALSE(GravaLog("hello"));
  EXPECT_EQ(window_.lines(),
            (std::vector<std::string>{" hello", "Erro ao abrir arquivo LT020327.txt"}));
  EXPECT_FALSE(testing::Exists(dir_ / "absent"));
}

TEST_F(EventLogTest, DirectoryTooLongForThePathIsReported) {
  // Over 200 bytes of directory leave no room in the 200-byte path buffer, so nothing is opened.
  SetLogDirectory(dir_.path() + "/" + std::string(200, 'x'));
  EXPECT_FALSE(GravaLog("hello"));
  EXPECT_EQ(window_.lines().back(), "Erro ao abrir arquivo LT020327.txt");
}

TEST_F(EventLogTest, PercentInArgumentsIsWrittenAsIs) {
  SetLogDirectory(dir_.path());
  // The text comes in as an argument, so its %s and %n are copied, never read as a format.
  GravaLog("%s", "*ZEMB* Campo [100%s%n] invalido");
  EXPECT_EQ(testing::ReadFile(dir_ / "LT020327.txt"),
            "09:05:03.007 *ZEMB* Campo [100%s%n] invalido\r\n");
}

TEST_F(EventLogTest, ConcurrentLinesStayWhole) {
  SetLogDirectory(dir_.path());
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        GravaLog("thread %d line %03d %s", t, i, std::string(200, 'z').c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string text = testing::ReadFile(dir_ / "LT020327.txt");
  size_t lines = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string line = text.substr(start, end - start);
    // A line torn by another thread's write would change this length or lose its CR LF.
    EXPECT_EQ(line.size(), 13u + 18u + 200u) << line;  // stamp, "thread t line iii ", z*200
    ++lines;
    start = end + 2;
  }
  EXPECT_EQ(lines, size_t{kThreads * kLines});
  // The window also gets exactly one call per line.
  EXPECT_EQ(window_.lines().size(), size_t{kThreads * kLines});
}

TEST(WindowSinkTest, DetachedSinkReceivesNothing) {
  int calls = 0;
  // WindowLog reaches the sink through WindowLine and counts as the second call; the line after
  // the detach is dropped.
  AttachWindowSink([&](const char*) { ++calls; });
  WindowLine("one");
  WindowLog("%s %d", "two", 2);
  DetachWindowSink();
  WindowLine("three");
  EXPECT_EQ(calls, 2);
}

// The window's way of going: a sink is swapped and detached while other
// threads log. Once DetachWindowSink returns, no call is still inside the
// sink and none enters it, so the sink's owner may go at once.
TEST(WindowSinkTest, DetachWaitsForLinesInProgressWhileOthersLog) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 3; ++t) {
    loggers.emplace_back([&] {
      while (!stop.load()) WindowLine("linha");
    });
  }
  struct Owner {
    std::atomic<int> calls{0};
    std::vector<std::string> lines;  // touched by the sink only until detached
  };
  // Each round binds a sink to a fresh owner, waits for 20 lines, detaches, then frees the owner
  // while the loggers keep going.
  for (int round = 0; round < 50; ++round) {
    auto owner = std::make_unique<Owner>();
    AttachWindowSink([o = owner.get()](const char* text) {
      o->lines.push_back(text);
      o->calls.fetch_add(1);
    });
    EXPECT_TRUE(testing::WaitFor([&] { return owner->calls.load() >= 20; }, 10));
    DetachWindowSink();
    // After the detach the count must stay still through a pause and match the lines pushed, so no
    // call was left inside the sink.
    const size_t seen = owner->lines.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(owner->lines.size(), seen) << "a line reached a detached sink";
    EXPECT_EQ(owner->calls.load(), static_cast<int>(seen));
    owner.reset();  // the sink's owner goes while the loggers go on
  }
  stop.store(true);
  for (auto& thread : loggers) thread.join();
}

}  // namespace
}  // namespace zemb
