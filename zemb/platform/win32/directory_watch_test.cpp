/*
 * Tests the Windows DirectoryWatch against real changes in a temporary directory. Files are
 * created, renamed and deleted with system calls, and EventsUntil keeps polling Wait until the
 * expected event arrives. The tests check the names and kinds of events and that the two halves of
 * a rename share a cookie. They also check that Wait without a watch returns false after its
 * bound, and that Covers follows the watched directory itself rather than its name.
 */
#include "zemb/platform/directory_watch.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_support.h"

namespace zemb::platform {
namespace {

using Event = DirectoryWatch::Event;

// Every event until `last` arrives (or 30 seconds pass: Wine on a busy machine).
std::vector<Event> EventsUntil(DirectoryWatch& watch, Event::Kind last, const std::string& name) {
  // Everything Wait delivers is kept, including events for other names and events after the match,
  // so callers can look at the whole batch.
  std::vector<Event> events;
  bool done = false;
  testing::WaitFor(
      [&] {
        watch.Wait(100, [&](const Event& event) {
          events.push_back(event);
          // The |= keeps a match once seen, so a later event in the same delivery cannot clear it.
          done |= event.kind == last && event.name == name;
          return true;
        });
        return done;
      },
      30);
  return events;
}

// Order and repeats do not matter: any one matching event is enough.
bool Has(const std::vector<Event>& events, Event::Kind kind, const std::string& name) {
  for (const Event& event : events) {
    if (event.kind == kind && event.name == name) return true;
  }
  return false;
}

TEST(Win32DirectoryWatchTest, WakesForCreationRenamingAndRemoval) {
  testing::TempDir dir;
  DirectoryWatch watch;
  ASSERT_TRUE(watch.Watch(dir.path()));
  EXPECT_TRUE(watch.Covers(dir.path()));
  EXPECT_TRUE(watch.complete());

  testing::WriteFile(dir / "00000001.tmp", "001-000 = 1\r\n");
  // The event carries the bare file name, not the full path.
  std::vector<Event> events = EventsUntil(watch, Event::kWritten, "00000001.tmp");
  EXPECT_TRUE(Has(events, Event::kWritten, "00000001.tmp"));

  const std::wstring from = std::wstring(dir.path().begin(), dir.path().end()) + L"\\00000001.tmp";
  const std::wstring to = std::wstring(dir.path().begin(), dir.path().end()) + L"\\00000001.ENV";
  // A rename within the watched directory should appear as a kMovedOut and kMovedIn pair.
  ASSERT_TRUE(::MoveFileW(from.c_str(), to.c_str()));
  events = EventsUntil(watch, Event::kMovedIn, "00000001.ENV");
  // The two cookies start unequal, so the check below fails if neither half of the rename was
  // seen.
  uint32_t out_cookie = 0;
  uint32_t in_cookie = 1;
  for (const Event& event : events) {
    if (event.kind == Event::kMovedOut && event.name == "00000001.tmp") out_cookie = event.cookie;
    if (event.kind == Event::kMovedIn && event.name == "00000001.ENV") in_cookie = event.cookie;
  }
  EXPECT_EQ(out_cookie, in_cookie);  // one pair

  ASSERT_TRUE(::DeleteFileW(to.c_str()));
  events = EventsUntil(watch, Event::kRemoved, "00000001.ENV");
  EXPECT_TRUE(Has(events, Event::kRemoved, "00000001.ENV"));
}

TEST(Win32DirectoryWatchTest, WithoutAWatchAWaitLastsItsBound) {
  testing::TempDir dir;
  DirectoryWatch watch;
  // Watching a directory that does not exist fails and leaves watching() false.
  EXPECT_FALSE(watch.Watch(dir / "absent"));
  EXPECT_FALSE(watch.watching());
  // With no watch, Wait returns false once its bound of 30 has passed instead of blocking.
  EXPECT_FALSE(watch.Wait(30, [](const Event&) { return true; }));
  ASSERT_TRUE(watch.Watch(dir.path()));
  // A set watch still does not cover a path that does not exist.
  EXPECT_FALSE(watch.Covers(dir / "absent"));
}

// Another directory put in the watched one's place, right after the watch
// was found to cover the name: the name is no longer covered.
TEST(Win32DirectoryWatchTest, ADirectoryPutInThePlaceOfTheWatchedOneIsNotCovered) {
  testing::TempDir dir;
  const std::string watched = dir / "in";
  const std::wstring wide(watched.begin(), watched.end());
  const std::wstring old_place = wide + L".old";
  ASSERT_TRUE(::CreateDirectoryW(wide.c_str(), nullptr));
  {
    DirectoryWatch watch;
    ASSERT_TRUE(watch.Watch(watched));
    EXPECT_TRUE(watch.Covers(watched));
    // A repeated Covers call must give the same answer before the swap.
    EXPECT_TRUE(watch.Covers(watched));
    // The watched directory is moved aside and a new directory takes its name.
    ASSERT_TRUE(::MoveFileW(wide.c_str(), old_place.c_str()));
    ASSERT_TRUE(::CreateDirectoryW(wide.c_str(), nullptr));
    // Same name, different directory: the watch no longer covers it.
    EXPECT_FALSE(watch.Covers(watched));
    // The watch followed the moved directory to its new name.
    EXPECT_TRUE(watch.Covers(watched + ".old"));
  }
  ::RemoveDirectoryW(wide.c_str());
  ::RemoveDirectoryW(old_place.c_str());
}

}  // namespace
}  // namespace zemb::platform
