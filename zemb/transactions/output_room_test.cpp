#include "zemb/transactions/output_room.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/window_lines.h"
#include "zemb/platform/last_error.h"

namespace zemb {
namespace {

using platform::ErrorKind;

// Which failures hold the whole directory: every cause of the disk or the
// directory, at a renaming too; never a name taken by something else nor
// the process's own limits.
TEST(OutputRoomTest, WhichFailuresConcernTheWholeDirectory) {
  struct Case {
    ErrorKind kind;
    bool at_create;  // at creating, writing or flushing "<n>.tmp"
    bool at_rename;  // at renaming it into place
  };
  const Case cases[] = {
      {ErrorKind::kNoSpace, true, true},
      {ErrorKind::kQuotaExceeded, true, true},
      {ErrorKind::kReadOnlyMedia, true, true},
      {ErrorKind::kIoError, true, true},
      // The directory gone or closed shows at the creation just before.
      {ErrorKind::kNotFound, true, false},
      {ErrorKind::kNotDirectory, true, false},
      {ErrorKind::kAccessDenied, true, false},
      // The name's own.
      {ErrorKind::kExists, false, false},
      {ErrorKind::kIsDirectory, false, false},
      {ErrorKind::kInUse, false, false},
      {ErrorKind::kOther, false, false},
      // The process's.
      {ErrorKind::kProcessOutOfFiles, false, false},
      {ErrorKind::kSystemOutOfFiles, false, false},
      {ErrorKind::kInterrupted, false, false},
  };
  for (const Case& c : cases) {
    const int cause = platform::CodeOf(c.kind);
    if (platform::KindOf(cause) != c.kind) continue;  // Windows: no code of its own
    EXPECT_EQ(OutputRoom::IsDirectoryWide(cause, false), c.at_create) << cause;
    EXPECT_EQ(OutputRoom::IsDirectoryWide(cause, true), c.at_rename) << cause;
  }
}

size_t Count(const std::vector<std::string>& lines, const std::string& text) {
  size_t count = 0;
  for (const std::string& line : lines) count += line.find(text) != std::string::npos;
  return count;
}

// The due looks at `dir` (other tests of the process may leave shortages
// of their own).
size_t ProbesOf(const std::string& dir) {
  size_t count = 0;
  for (const OutputRoom::Probe& probe : OutputRoom::DueProbes()) count += probe.dir == dir;
  return count;
}

uint32_t fake_now = 0;
uint32_t FakeTicks() { return fake_now; }

// A shortage of free space and one of a failed write in one directory: the
// start is said once, the summary at most once a minute (counting the
// answers waiting and the requests not claimed), the end once, when
// neither is left; only a failed write is probed.
TEST(OutputRoomTest, TwoCausesOfOneShortageEndItOnce) {
  OutputRoom::UseTicks(FakeTicks);
  testing::WindowLines window;
  const std::string dir = "/nowhere/out/";
  const int io = platform::CodeOf(ErrorKind::kIoError);

  OutputRoom::LowOnSpace(dir, 4, 28, 7);
  OutputRoom::LowOnSpace(dir, 4, 28, 9);
  EXPECT_TRUE(OutputRoom::Held(dir));
  EXPECT_TRUE(OutputRoom::Low(dir));
  EXPECT_FALSE(OutputRoom::Short(dir));
  fake_now += 2 * OutputRoom::kProbeMs;
  EXPECT_EQ(ProbesOf(dir), 0u);

  EXPECT_FALSE(OutputRoom::Failed(dir, 8, 5, 40, io, true));
  EXPECT_TRUE(OutputRoom::Short(dir));
  fake_now += OutputRoom::kProbeMs;
  EXPECT_EQ(ProbesOf(dir), 1u);

  fake_now += OutputRoom::kSummaryMs;
  OutputRoom::Summarize();
  OutputRoom::Summarize();

  OutputRoom::Writable(dir);  // the write works again; the space is still low
  EXPECT_TRUE(OutputRoom::Held(dir));
  EXPECT_FALSE(OutputRoom::Short(dir));
  OutputRoom::SpaceEnough(dir);
  EXPECT_FALSE(OutputRoom::Held(dir));
  OutputRoom::SpaceEnough(dir);
  OutputRoom::UseTicks(nullptr);

  std::vector<std::string> lines;
  for (const std::string& line : window.lines()) {
    if (line.find(dir) != std::string::npos) lines.push_back(line);
  }
  EXPECT_EQ(Count(lines, "*** Espa\xE7o insuficiente em " + dir + ": 4 KB livres, 28 KB necess"),
            1u);
  EXPECT_EQ(Count(lines, "*** 10 pedido(s) aguardam espa\xE7o em " + dir), 1u)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(Count(lines, "Grava\xE7\xE3o retomada em " + dir), 1u);
  EXPECT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
}

// A directory no longer the settings' is no longer waited for, without a
// word; a failed write there still is.
TEST(OutputRoomTest, ForgettingTheSpaceKeepsAFailedWrite) {
  testing::WindowLines window;
  const std::string dir = "/nowhere/old/";
  OutputRoom::LowOnSpace(dir, 0, 28, 1);
  OutputRoom::ForgetLow(dir);
  EXPECT_FALSE(OutputRoom::Held(dir));
  OutputRoom::Failed(dir, 8, 1, 40, platform::CodeOf(ErrorKind::kNoSpace), false);
  OutputRoom::LowOnSpace(dir, 0, 28, 1);
  OutputRoom::ForgetLow(dir);
  EXPECT_TRUE(OutputRoom::Short(dir));
  OutputRoom::Forget(dir);
  EXPECT_FALSE(OutputRoom::Held(dir));
  EXPECT_EQ(Count(window.lines(), "Grava\xE7\xE3o retomada"), 0u);
}

}  // namespace
}  // namespace zemb
