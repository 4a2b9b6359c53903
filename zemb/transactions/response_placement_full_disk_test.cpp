// Placing a response while the crash journal's file system has no room
// left (a small tmpfs: needs root; Linux).

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/small_file_system.h"
#include "testing/test_support.h"
#include "zemb/core/request_journal.h"
#include "zemb/platform/flush.h"
#include "zemb/transactions/response_placement.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;

// The answer does not wait for the journal: placed, flushed (file and
// directory) as the journal would have held it; the journal keeps the
// request's record as it last could write it, and ends it once it can.
TEST(ResponsePlacementTest, AnswerDoesNotWaitForAFullJournal) {
  testing::TempDir dir;
  const std::string journal_disk = dir / "j";
  fs::create_directory(journal_disk);
  fs::create_directory(dir / "out");
  testing::SmallFileSystem disk(journal_disk, "256k");
  ASSERT_TRUE(disk.mounted()) << disk.error();
  auto journal = RequestJournal::OpenBeside(journal_disk + "/zemb.ini", 64 * 1024);
  ASSERT_NE(journal, nullptr);

  JournalRecord record;
  record.state = JournalRecord::kAcknowledged;
  record.request_path = dir / "in/00000007.log";
  record.number = 7;
  record.width = 8;
  record.response = "000-000 = CRT\r\n001-000 = 00000007\r\n009-000 = 00\r\n999-999 = \r\n";
  std::string id;
  ASSERT_TRUE(journal->Begin(record.request_path, id));
  ASSERT_TRUE(journal->Update(id, record));

  // No reserve, no room: records until one is refused.
  fs::remove(journal->path() + "/reserve");
  disk.Fill();
  std::vector<std::string> others;
  for (std::string other; journal->Begin(dir / "in/other.log", other);) {
    ASSERT_LT(others.size(), 100u);
    others.push_back(other);
  }

  const platform::FlushCounts before = platform::GetFlushCounts();
  const std::string out = dir / "out/";
  ASSERT_TRUE(PlaceResponse(journal.get(), id, record, out, false));
  const platform::FlushCounts after = platform::GetFlushCounts();
  EXPECT_EQ(testing::ReadFile(out + "00000007.rsp"), record.response);
  EXPECT_FALSE(testing::Exists(out + "00000007.tmp"));
  EXPECT_EQ(after.files - before.files, 1u);
  EXPECT_GE(after.directories - before.directories, 1u);

  journal->Finish(id);
  for (const std::string& other : others) journal->Finish(other);
  EXPECT_FALSE(journal->CatchUp());
  std::map<std::string, JournalRecord> records;
  ASSERT_TRUE(RequestJournal::ReadOpenRecords(journal->path(), records));
  ASSERT_EQ(records.count(id), 1u);
  EXPECT_EQ(records[id].state, JournalRecord::kAcknowledged);

  disk.Free();
  EXPECT_TRUE(journal->CatchUp());
  ASSERT_TRUE(RequestJournal::ReadOpenRecords(journal->path(), records));
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace zemb
