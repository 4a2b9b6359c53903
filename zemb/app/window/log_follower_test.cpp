#include "zemb/app/window/log_follower.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace zemb {
namespace {

using Lines = std::vector<std::string>;

platform::LocalTime Day(int day) { return {2026, 12, day, 23, 59, 59, 0}; }

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

std::string Stamped(const std::string& message) { return "10:00:00.000 " + message + "\r\n"; }

class LogFollowerTest : public ::testing::Test {
 protected:
  std::string Today() const { return log_.PathFor(Day(17)); }
  testing::TempDir dir_;
  LogFollower log_{dir_.path()};
};

TEST_F(LogFollowerTest, NamesTheDailyFileAsTheServerDoes) {
  EXPECT_EQ(log_.PathFor({2027, 3, 2, 9, 5, 3, 7}), dir_ / "LT020327.txt");
  LogFollower with_separator(dir_.path() + testing::kSeparator);
  EXPECT_EQ(with_separator.PathFor({2026, 12, 14, 0, 0, 0, 0}), dir_ / "LT141226.txt");
}

// The first poll shows the end of what is there; later polls what grew,
// whole lines only: a line without its CR LF yet waits, a lone LF inside a
// message stays in its line.
TEST_F(LogFollowerTest, FirstPollShowsTheLastLinesThenWholeLinesAsTheyGrow) {
  std::string before;
  for (int n = 0; n < LogFollower::kBacklogLines + 5; ++n)
    before += Stamped("old " + std::to_string(n));
  testing::WriteFile(Today(), before + "10:00:00.000 half");

  Lines first = log_.Poll(Day(17));
  ASSERT_EQ(first.size(), size_t{LogFollower::kBacklogLines});
  EXPECT_EQ(first.front(), "10:00:00.000 old 5");
  EXPECT_EQ(first.back(), "10:00:00.000 old 24");

  EXPECT_EQ(log_.Poll(Day(17)), Lines{});
  Append(Today(), " done\r\n10:00:01.000 \n*** two\nparts\r\n10:00:02");
  EXPECT_EQ(log_.Poll(Day(17)), (Lines{"10:00:00.000 half done", "10:00:01.000 \n*** two\nparts"}));
  Append(Today(), ".000 last\r\n");
  EXPECT_EQ(log_.Poll(Day(17)), Lines{"10:00:02.000 last"});
}

// Started before the day's first line: the file, once it comes, from its
// start. At midnight: what the old day got since, then the new day's file.
TEST_F(LogFollowerTest, DayFileMadeLaterAndRolloverLoseNoLine) {
  EXPECT_EQ(log_.Poll(Day(17)), Lines{});
  Append(Today(), Stamped("a") + Stamped("b"));
  EXPECT_EQ(log_.Poll(Day(17)), (Lines{"10:00:00.000 a", "10:00:00.000 b"}));

  Append(Today(), Stamped("last of the 17th"));
  Append(log_.PathFor(Day(18)), Stamped("first of the 18th") + Stamped("second"));
  EXPECT_EQ(log_.Poll(Day(18)), (Lines{"10:00:00.000 last of the 17th",
                                       "10:00:00.000 first of the 18th", "10:00:00.000 second"}));
  Append(Today(), Stamped("late write to the 17th"));
  Append(log_.PathFor(Day(18)), Stamped("third"));
  EXPECT_EQ(log_.Poll(Day(18)), Lines{"10:00:00.000 third"});
}

// A file cut shorter, emptied, or replaced by another one (even a longer
// one) is read again from its start; one that only grew is not.
TEST_F(LogFollowerTest, TruncatedOrReplacedFileIsReadFromItsStart) {
  struct Case {
    const char* name;
    std::string replacement;  // the file's new contents
    Lines shown;
  };
  const std::string original = Stamped("one") + Stamped("two");
  const Case cases[] = {
      {"cut shorter", Stamped("x"), {"10:00:00.000 x"}},
      {"emptied", "", {}},
      {"emptied then written", Stamped("y"), {"10:00:00.000 y"}},
      {"replaced by a longer file",
       "09:00:00.000 other\r\n" + Stamped("one") + Stamped("two") + Stamped("three"),
       {"09:00:00.000 other", "10:00:00.000 one", "10:00:00.000 two", "10:00:00.000 three"}},
      {"grown", original + Stamped("three"), {"10:00:00.000 three"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    LogFollower log(dir.path());
    const std::string path = log.PathFor(Day(17));
    testing::WriteFile(path, original);
    ASSERT_EQ(log.Poll(Day(17)).size(), 2u);
    testing::WriteFile(path, c.replacement);
    EXPECT_EQ(log.Poll(Day(17)), c.shown);
    // And then follows the new file as it grows.
    Append(path, Stamped("after"));
    EXPECT_EQ(log.Poll(Day(17)), Lines{"10:00:00.000 after"});
  }
}

// More than one read's worth at once (a day file found late, a burst): its
// end, from a whole line on.
TEST_F(LogFollowerTest, HugeGrowthShowsItsEndFromAWholeLine) {
  EXPECT_EQ(log_.Poll(Day(17)), Lines{});
  std::string burst;
  int n = 0;
  while (static_cast<int64_t>(burst.size()) < 2 * LogFollower::kMaxRead) {
    burst += Stamped("burst line number " + std::to_string(n++));
  }
  testing::WriteFile(Today(), burst);
  Lines shown = log_.Poll(Day(17));
  ASSERT_FALSE(shown.empty());
  EXPECT_LT(shown.size(), static_cast<size_t>(n));
  EXPECT_EQ(shown.back(), "10:00:00.000 burst line number " + std::to_string(n - 1));
  for (const std::string& line : shown) {
    ASSERT_EQ(line.rfind("10:00:00.000 burst line number ", 0), 0u) << line;
  }
  EXPECT_EQ(log_.Poll(Day(17)), Lines{});
}

TEST(WithoutTimeStampTest, DropsOnlyAWellFormedStamp) {
  struct Case {
    const char* line;
    const char* shown;
  };
  const Case cases[] = {
      {"09:05:03.007 Arquivo x encontrado", " Arquivo x encontrado"},
      {"09:05:03.007 \n*** Erro", " \n*** Erro"},
      {"09:05:03.007", "09:05:03.007"},
      {"09:05:03,007 x", "09:05:03,007 x"},
      {"9a:05:03.007 x", "9a:05:03.007 x"},
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutTimeStamp(c.line), c.shown) << c.line;
}

}  // namespace
}  // namespace zemb
