// The power cut at chosen points of a request's life: the real zembd with
// the model preloaded (libzemb-power-cut.so), its power cut, the directories
// rebuilt from what a disk keeps (only what was flushed: bytes and names),
// zembd started again on them. After the last restart every request the
// point of sale sent is answered by a complete file, none reached the host
// twice, and no approval that was on the disk became a negative answer.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testing/power_cut/durable_disk.h"
#include "testing/power_cut/power_cut_fixture.h"
#include "testing/test_support.h"

namespace zemb {
namespace {

using testing::CutPoint;
using testing::PowerCutCase;
using testing::PowerCutOutcome;

// The model alone, on a real directory: what survives is what was flushed.
class DurableDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::mkdir(root_.c_str(), 0755);
    ::mkdir(state_.c_str(), 0700);
    testing::WriteFile(root_ + "/old", "kept");
    ASSERT_TRUE(disk_.Baseline({root_}));
  }

  int Open(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << path;
    return fd;
  }

  void Write(const std::string& path, const std::string& bytes, bool flush) {
    int fd = Open(path, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    if (flush) {
      EXPECT_TRUE(disk_.FlushFile(fd));
    }
    ::close(fd);
  }

  void FlushRoot() {
    int fd = Open(root_, O_RDONLY | O_DIRECTORY);
    EXPECT_TRUE(disk_.FlushDirectory(fd));
    ::close(fd);
  }

  void Rebuild() {
    std::string error;
    ASSERT_TRUE(disk_.Rebuild(&error)) << error;
  }

  testing::TempDir dir_;
  std::string root_ = dir_ / "root";
  std::string state_ = dir_ / "state";
  power_cut::DurableDisk disk_{state_};
};

TEST_F(DurableDiskTest, StartingFilesSurviveAndNothingUnflushedDoes) {
  Write(root_ + "/new", "never flushed", false);
  Write(root_ + "/old", "rewritten", false);
  ASSERT_EQ(::mkdir((root_ + "/sub").c_str(), 0700), 0);
  Rebuild();
  EXPECT_EQ(testing::ReadFile(root_ + "/old"), "kept");
  EXPECT_FALSE(testing::Exists(root_ + "/new"));
  EXPECT_FALSE(testing::Exists(root_ + "/sub"));
}

TEST_F(DurableDiskTest, FlushedNameWithoutFlushedBytesComesBackEmpty) {
  Write(root_ + "/a.tmp", "answer", false);
  ASSERT_EQ(::rename((root_ + "/a.tmp").c_str(), (root_ + "/a.rsp").c_str()), 0);
  FlushRoot();
  Rebuild();
  EXPECT_TRUE(testing::Exists(root_ + "/a.rsp"));
  EXPECT_EQ(testing::ReadFile(root_ + "/a.rsp"), "");
}

TEST_F(DurableDiskTest, FlushedBytesWithoutFlushedNameAreLost) {
  Write(root_ + "/a.tmp", "answer", true);
  Rebuild();
  EXPECT_FALSE(testing::Exists(root_ + "/a.tmp"));
}

TEST_F(DurableDiskTest, BytesAreThoseOfTheLastFlushAndRenamesFollowTheFile) {
  Write(root_ + "/a.tmp", "first", true);
  ASSERT_EQ(::rename((root_ + "/a.tmp").c_str(), (root_ + "/a.rsp").c_str()), 0);
  FlushRoot();
  int fd = Open(root_ + "/a.rsp", O_WRONLY | O_APPEND);
  ASSERT_EQ(::write(fd, " second", 7), 7);
  ::close(fd);
  // The old file removed, but that removal never flushed: it stays.
  ASSERT_EQ(::unlink((root_ + "/old").c_str()), 0);
  Rebuild();
  EXPECT_EQ(testing::ReadFile(root_ + "/a.rsp"), "first");
  EXPECT_FALSE(testing::Exists(root_ + "/a.tmp"));
  EXPECT_EQ(testing::ReadFile(root_ + "/old"), "kept");
}

TEST_F(DurableDiskTest, ReusedInodeOfARemovedFileIsAnotherFile) {
  // "old" removed for good, then a new file (likely on its inode) named
  // and flushed by name only: it comes back empty, not with "kept".
  ASSERT_EQ(::unlink((root_ + "/old").c_str()), 0);
  FlushRoot();
  Write(root_ + "/other", "unflushed", false);
  FlushRoot();
  Rebuild();
  EXPECT_EQ(testing::ReadFile(root_ + "/other"), "");
}

TEST_F(DurableDiskTest, RebuiltFileKeepsItsInodeUnderItsDurableName) {
  Write(root_ + "/a.tmp", "answer", true);
  struct stat before;
  ASSERT_EQ(::stat((root_ + "/a.tmp").c_str(), &before), 0);
  ASSERT_EQ(::rename((root_ + "/a.tmp").c_str(), (root_ + "/a.rsp").c_str()), 0);
  FlushRoot();
  // Renamed back, never flushed: the disk still has it as a.rsp.
  ASSERT_EQ(::rename((root_ + "/a.rsp").c_str(), (root_ + "/b").c_str()), 0);
  Rebuild();
  struct stat after;
  ASSERT_EQ(::stat((root_ + "/a.rsp").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_dev, before.st_dev);
  EXPECT_EQ(testing::ReadFile(root_ + "/a.rsp"), "answer");
  EXPECT_FALSE(testing::Exists(root_ + "/b"));
}

TEST_F(DurableDiskTest, FlushAllKeepsTheWholeTreeWithItsModes) {
  ASSERT_EQ(::mkdir((root_ + "/private").c_str(), 0700), 0);
  Write(root_ + "/private/journal", "records", false);
  ASSERT_TRUE(disk_.FlushAll());
  Write(root_ + "/private/journal", "later", false);
  Rebuild();
  EXPECT_EQ(testing::ReadFile(root_ + "/private/journal"), "records");
  struct stat st;
  ASSERT_EQ(::stat((root_ + "/private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The real zembd through the table of cut points.
class PowerCutTest : public testing::PowerCutFixture,
                     public ::testing::WithParamInterface<PowerCutCase> {};

// Patterns: the preloaded library matches a rename by its destination,
// a flush by the flushed file or directory.
constexpr char kClaim[] = "*/in/*.log";
constexpr char kJournal[] = "*/zemb-journal/*";
constexpr char kOutDir[] = "*/out";

std::string At(const std::string& kinds, int n, const char* when, const std::string& pattern) {
  return kinds + ":" + std::to_string(n) + ":" + when + ":" + pattern;
}

const std::string kJournalFlush = "fsync|fdatasync";
const std::string kOutFlush = "fsync|fdatasync";

const PowerCutCase kCases[] = {
    {"ClaimRenameBefore", 1, 1, {At("rename", 1, "before", kClaim)}},
    {"ClaimRenameAfter", 1, 1, {At("rename", 1, "after", kClaim)}},
    {"ClaimRenameAfterInputWrittenBack", 1, 1, {At("rename", 1, "after", kClaim), {"in"}}},
    {"FirstRecordFlushBeforeInputWrittenBack",
     1,
     1,
     {At(kJournalFlush, 1, "before", kJournal), {"in"}}},
    {"FirstRecordFlushAfter", 1, 1, {At(kJournalFlush, 1, "after", kJournal)}},
    {"StatusPlaced", 1, 1, {At("rename", 1, "after", "*/out/*.sta")}},
    {"StatusPlacedOutputWrittenBack", 1, 1, {At("rename", 1, "after", "*/out/*.sta"), {"out"}}},
    {"HostHoldsTheAnswer", 1, 1, {""}, std::nullopt, false, true},
    {"ResponseRecordFlushed", 1, 1, {At(kJournalFlush, 2, "after", kJournal)}, std::nullopt, true},
    {"ResponseRenameBefore", 1, 1, {At("rename", 1, "before", "*/out/*.rsp")}, std::nullopt, true},
    {"ResponseRenameAfterOutputWrittenBack",
     1,
     1,
     {At("rename", 1, "after", "*/out/*.rsp"), {"out"}},
     std::nullopt,
     true},
    {"OutputFlushed", 1, 1, {At(kOutFlush, 1, "after", kOutDir)}, std::nullopt, true},
    {"ResponseBytesFlushed", 1, 1, {At(kOutFlush, 2, "after", "*/out/*.tmp")}, std::nullopt, true},
    {"StatusBytesFlushedOutputWrittenBack",
     1,
     1,
     {At(kOutFlush, 1, "after", "*/out/*.tmp"), {"out"}}},
    {"NextRequestsRecordFlushed", 2, 1, {At(kJournalFlush, 1, "after", kJournal)}},
    {"BurstThirdRecordFlush", 0, 5, {At(kJournalFlush, 3, "after", kJournal)}},
    {"BurstSecondOutputFlush", 0, 5, {At(kOutFlush, 2, "after", kOutDir), {"in", "out"}}},
    {"SecondCutWhileRewritingAnAnswer",
     1,
     1,
     {At("rename", 1, "after", "*/out/*.rsp")},
     CutPoint{At("rename", 1, "after", "*/out/*"), {"out"}},
     true},
    {"SecondCutWhileAnsweringInterrupted",
     1,
     1,
     {""},
     CutPoint{At(kOutFlush, 1, "after", kOutDir)},
     false,
     true},
    {"SecondCutWhileRewritingTheJournal",
     1,
     1,
     {At(kJournalFlush, 1, "after", kJournal), {"in"}},
     CutPoint{At("rename", 1, "after", kJournal)}},
};

TEST_P(PowerCutTest, EveryRequestSentIsAnsweredOnceCompletely) {
  const PowerCutCase& c = GetParam();
  const PowerCutOutcome outcome = Run(c);
  std::printf("power cut | %s | %s%s | %s\n", c.name, outcome.cut.c_str(),
              outcome.recovery_cut.empty() ? "" : (", then " + outcome.recovery_cut).c_str(),
              outcome.Summary().c_str());
  EXPECT_TRUE(outcome.Clean()) << outcome.Summary();
  if (c.recovery_cut) {
    EXPECT_FALSE(outcome.recovery_cut.empty()) << "second cut never reached";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PowerCutTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PowerCutCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace zemb
