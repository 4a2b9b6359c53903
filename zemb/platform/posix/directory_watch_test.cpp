#include "zemb/platform/directory_watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace zemb::platform {
namespace {

using Event = DirectoryWatch::Event;

std::string Describe(const Event& e) {
  static const char* const kNames[] = {"written", "closed",   "moved-in", "moved-out",
                                       "removed", "overflow", "gone"};
  return std::string(kNames[e.kind]) + (e.name.empty() ? "" : " " + e.name);
}

// Every event queued now, described.
std::vector<std::string> Drain(DirectoryWatch& watch) {
  std::vector<std::string> seen;
  watch.ReadEvents([&](const Event& e) {
    seen.push_back(Describe(e));
    return false;
  });
  return seen;
}

TEST(DirectoryWatchTest, ReportsWritingClosingMovingAndRemoving) {
  testing::TempDir dir;
  testing::TempDir other;
  DirectoryWatch watch;
  ASSERT_TRUE(watch.Watch(dir.path()));
  EXPECT_TRUE(Drain(watch).empty());

  int fd = ::open((dir / "a.ENV").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x\n", 2), 2);
  EXPECT_EQ(Drain(watch), (std::vector<std::string>{"written a.ENV", "written a.ENV"}));
  ::close(fd);
  EXPECT_EQ(Drain(watch), std::vector<std::string>{"closed a.ENV"});

  std::filesystem::rename(dir / "a.ENV", dir / "a.log");
  testing::WriteFile(other / "b.ENV", "y");
  std::filesystem::rename(other / "b.ENV", dir / "b.ENV");
  std::filesystem::remove(dir / "a.log");
  // Reading a file is no change.
  testing::ReadFile(dir / "b.ENV");
  EXPECT_EQ(Drain(watch), (std::vector<std::string>{"moved-out a.ENV", "moved-in a.log",
                                                    "moved-in b.ENV", "removed a.log"}));
}

TEST(DirectoryWatchTest, WaitEndsOnAnEventItWakesForOrAtItsBound) {
  testing::TempDir dir;
  DirectoryWatch watch;
  ASSERT_TRUE(watch.Watch(dir.path()));
  auto wake_on_close = [](const Event& e) { return e.kind == Event::kClosedAfterWrite; };

  EXPECT_FALSE(watch.Wait(0, wake_on_close));
  testing::WriteFile(dir / "00000001.ENV", "x");
  // Bounded by a minute; queued already, so it ends at once.
  EXPECT_TRUE(watch.Wait(60000, wake_on_close));
  // Events it does not wake for are handed over all the same.
  std::vector<std::string> seen;
  std::filesystem::remove(dir / "00000001.ENV");
  EXPECT_FALSE(watch.Wait(1, [&](const Event& e) {
    seen.push_back(Describe(e));
    return false;
  }));
  EXPECT_EQ(seen, std::vector<std::string>{"removed 00000001.ENV"});
}

TEST(DirectoryWatchTest, FollowsAnotherDirectoryAndTellsWhenItsDirectoryGoes) {
  testing::TempDir root;
  const std::string first = root / "first";
  const std::string second = root / "second";
  std::filesystem::create_directory(first);
  std::filesystem::create_directory(second);
  DirectoryWatch watch;
  EXPECT_FALSE(watch.Watch(root / "absent"));
  EXPECT_FALSE(watch.watching());
  ASSERT_TRUE(watch.Watch(first));
  testing::WriteFile(first + "/old", "x");
  ASSERT_TRUE(watch.Watch(second));
  testing::WriteFile(second + "/new", "x");
  // Nothing of the old directory once the new one is watched.
  EXPECT_EQ(Drain(watch), (std::vector<std::string>{"written new", "written new", "closed new"}));

  std::filesystem::rename(second, root / "moved");
  EXPECT_EQ(Drain(watch), std::vector<std::string>{"gone"});
  EXPECT_FALSE(watch.watching());
  ASSERT_TRUE(watch.Watch(first));
  std::filesystem::remove_all(first);
  std::vector<std::string> seen = Drain(watch);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "gone");
  EXPECT_FALSE(watch.watching());
}

// More events than the kernel queues (16384 by default) while nobody reads:
// the loss is reported, and the watch goes on.
TEST(DirectoryWatchTest, ReportsLostEvents) {
  testing::TempDir dir;
  DirectoryWatch watch;
  ASSERT_TRUE(watch.Watch(dir.path()));
  int a = ::open((dir / "a").c_str(), O_WRONLY | O_CREAT, 0644);
  int b = ::open((dir / "b").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Alternating names, so that no two queued events can be merged.
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(::write(i % 2 ? a : b, "x", 1), 1);
  }
  ::close(a);
  ::close(b);
  std::vector<std::string> seen = Drain(watch);
  EXPECT_EQ(seen.back(), "overflow");
  testing::WriteFile(dir / "c", "x");
  EXPECT_EQ(Drain(watch), (std::vector<std::string>{"written c", "written c", "closed c"}));
}

TEST(DirectoryWatchTest, WithoutAWatchAWaitLastsItsBound) {
  DirectoryWatch watch;
  EXPECT_FALSE(watch.watching());
  EXPECT_FALSE(watch.Wait(1, [](const Event&) { return true; }));
  EXPECT_FALSE(watch.ReadEvents([](const Event&) { return true; }));
}

// The name may come to stand for another directory without any event of
// the watched one: a link pointed elsewhere.
TEST(DirectoryWatchTest, KnowsWhetherTheNameStillStandsForTheWatchedDirectory) {
  testing::TempDir root;
  std::filesystem::create_directory(root / "a");
  std::filesystem::create_directory(root / "b");
  std::filesystem::create_directory_symlink(root / "a", root / "in");
  DirectoryWatch watch;
  ASSERT_TRUE(watch.Watch(root / "in"));
  EXPECT_TRUE(watch.Covers(root / "in"));
  EXPECT_TRUE(watch.Covers(root / "a"));
  // A local file system: its events tell every change.
  EXPECT_TRUE(watch.complete());
  std::filesystem::remove(root / "in");
  std::filesystem::create_directory_symlink(root / "b", root / "in");
  EXPECT_FALSE(watch.Covers(root / "in"));
  std::filesystem::remove(root / "in");
  EXPECT_FALSE(watch.Covers(root / "in"));
}

TEST(DirectoryWatchTest, EventsOfAFileSystemThatIsNotLocalAreNotTrustedToBeComplete) {
  DirectoryWatch watch;
  if (!watch.Watch("/proc")) GTEST_SKIP() << "/proc cannot be watched here";
  EXPECT_TRUE(watch.watching());
  EXPECT_FALSE(watch.complete());
}

}  // namespace
}  // namespace zemb::platform
