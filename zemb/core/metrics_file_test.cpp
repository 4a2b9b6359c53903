// The metrics file as the server rewrites it: real files in a temporary
// directory.

#include "zemb/core/metrics_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "testing/test_support.h"
#include "zemb/core/open_metrics.h"
#include "zemb/platform/files.h"

namespace zemb {
namespace {

class MetricsFileTest : public ::testing::Test {
 protected:
  // Clears the shared path so the next test starts with no metrics file named.
  void TearDown() override { SetMetricsFile(""); }

  // A report that differs only in the claimed counter, so each write's text can be told apart.
  StatusReport Report(uint64_t claimed) {
    StatusReport report;
    report.version = "test";
    report.counters.claimed = claimed;
    return report;
  }

  testing::TempDir dir_;
};

TEST_F(MetricsFileTest, RewritesTheFileOfTheSettingsInForceWholeAndLeavesNoTemporary) {
  MetricsFileWriter writer;
  EXPECT_TRUE(writer.Write(Report(1)));  // none named: nothing to do
  // The write with no path named must leave the temporary directory empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));

  const std::string path = dir_ / "zemb.prom";
  SetMetricsFile(path);
  for (uint64_t claimed : {1u, 2u, 3u}) {
    ASSERT_TRUE(writer.Write(Report(claimed)));
    EXPECT_EQ(testing::ReadFile(path), FormatOpenMetrics(Report(claimed)));
  }
  // Only the metrics file remains: no temporary name from any rewrite is left behind.
  const auto entries = std::distance(std::filesystem::directory_iterator(dir_.path()),
                                     std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1);
}

// A directory that is missing is said once, not every period, and said
// again after a write succeeded in between.
TEST_F(MetricsFileTest, AFailureIsSaidOnceUntilAWriteSucceeds) {
  // A directory not yet created makes every write fail until it exists.
  const std::string missing = dir_ / "later";
  const std::string path = missing + platform::kPathSeparator + "zemb.prom";
  SetMetricsFile(path);
  MetricsFileWriter writer;
  // Runs `writes` writes, checking each result, and returns what they printed to standard error.
  auto said_by_writes = [&](int writes, bool expected) {
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < writes; ++i) EXPECT_EQ(writer.Write(Report(1)), expected);
    return ::testing::internal::GetCapturedStderr();
  };
  std::string said = said_by_writes(3, false);
  // Three failing writes print one line: the failure of the same path is said once.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("cannot write the metrics file " + path + ": "), std::string::npos) << said;

  std::filesystem::create_directory(missing);
  // A write that succeeds prints nothing and clears the failure said.
  EXPECT_EQ(said_by_writes(1, true), "");
  EXPECT_TRUE(platform::FileExists(path));
  // With the directory gone again, the next failure is new to the writer and is said once more.
  std::filesystem::remove_all(missing);
  said = said_by_writes(2, false);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

#ifndef _WIN32
// A link put in the file's place is replaced, never written through.
TEST_F(MetricsFileTest, ALinkInItsPlaceIsReplacedNotFollowed) {
  const std::string victim = dir_ / "victim";
  testing::WriteFile(victim, "keep");
  const std::string path = dir_ / "zemb.prom";
  // The metrics path starts as a symbolic link to a file whose contents must survive.
  std::filesystem::create_symlink(victim, path);
  SetMetricsFile(path);
  MetricsFileWriter writer;
  ASSERT_TRUE(writer.Write(Report(5)));
  EXPECT_EQ(testing::ReadFile(victim), "keep");
  // symlink_status looks at the path itself, so a regular file there shows the link was replaced;
  // status then checks that others may read it.
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::others_read);
}
#endif

}  // namespace
}  // namespace zemb
