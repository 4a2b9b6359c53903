// One writer per journal: a second one, in this process or another, is
// refused while the first lives (portable: runs under Wine too).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/core/request_journal.h"
#include "zemb/platform/clock.h"

namespace zemb {
namespace {

TEST(JournalWriterTest, SecondWriterIsRefusedWhileTheFirstLives) {
  testing::TempDir dir;
  testing::WindowLines window;
  const std::string settings = dir / "zemb.ini";
  const std::string journal_path = dir / RequestJournal::kDirectoryName;

  auto first = RequestJournal::OpenBeside(settings);
  ASSERT_NE(first, nullptr);
  JournalRecord record;
  record.state = JournalRecord::kAcknowledged;
  record.request_path = dir / "00000001.log";
  record.number = 1;
  std::string id;
  ASSERT_TRUE(first->Begin(record.request_path, id));

  window.Clear();
  EXPECT_EQ(RequestJournal::OpenBeside(settings), nullptr);
  EXPECT_EQ(window.lines(), std::vector<std::string>{"*** Di\xE1rio de pedidos em uso por outro "
                                                     "processo: " +
                                                     journal_path});
  // The refused one changed nothing: the first still writes its records.
  EXPECT_TRUE(first->Update(id, record));

  first.reset();
  auto next = RequestJournal::OpenBeside(settings);
  ASSERT_NE(next, nullptr);
  const auto records = next->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].second, record);
}

// A writer that is ending (a service restarted: the next process may start
// before the last one has gone) is waited for, not refused.
TEST(JournalWriterTest, AnOpenWaitsForAWriterThatEnds) {
  testing::TempDir dir;
  testing::WindowLines window;
  const std::string settings = dir / "zemb.ini";

  auto first = RequestJournal::OpenBeside(settings);
  ASSERT_NE(first, nullptr);
  std::thread ending([&first] {
    platform::Sleep(RequestJournal::kLockRetryMs * 3);
    first.reset();
  });
  window.Clear();
  auto next = RequestJournal::OpenBeside(settings);
  ending.join();
  EXPECT_NE(next, nullptr);
  EXPECT_TRUE(window.lines().empty());
}

}  // namespace
}  // namespace zemb
