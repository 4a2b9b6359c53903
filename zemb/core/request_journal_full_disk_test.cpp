// The crash journal on a file system with no room left: a small tmpfs
// (needs root; Linux).

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/small_file_system.h"
#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/core/request_journal.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;

constexpr size_t kLimit = 64 * 1024;  // compaction limit and reserve

JournalRecord Answered(const std::string& request_path) {
  JournalRecord record;
  record.state = JournalRecord::kAnswered;
  record.request_path = request_path;
  record.number = 7;
  record.response = std::string(300, 'r');
  return record;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Whether a new file of one page can be written in `dir`.
bool HasRoom(const std::string& dir) {
  const std::string path = dir + "/probe";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  std::setvbuf(file, nullptr, _IONBF, 0);
  const std::string page(4096, 'p');
  const bool room = std::fwrite(page.data(), 1, page.size(), file) == page.size();
  std::fclose(file);
  fs::remove(path);
  return room;
}

class FullDiskJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(root_);
    disk_.emplace(root_, "512k");
    ASSERT_TRUE(disk_->mounted()) << disk_->error();
  }
  void TearDown() override { disk_.reset(); }

  // Fills the file with entries of requests that ended, keeping `open`.
  void Churn(RequestJournal& journal, int requests) {
    for (int n = 0; n < requests; ++n) {
      std::string id;
      ASSERT_TRUE(journal.Begin(root_ + "/in/" + std::to_string(n) + ".log", id));
      ASSERT_TRUE(journal.Update(id, Answered(root_ + "/in/" + std::to_string(n) + ".log")));
      journal.Finish(id);
    }
  }

  testing::TempDir dir_;
  const std::string root_ = dir_ / "disk";
  std::optional<testing::SmallFileSystem> disk_;
};

// With no room left the journal still takes records: the compaction drops
// the entries of ended requests, its copy written in the room of the
// reserve. Records read back after a restart on the full disk, and the
// reserve is made again once there is room.
TEST_F(FullDiskJournalTest, TakesRecordsOnAFullDiskThroughItsReserve) {
  testing::WindowLines window;
  auto journal = RequestJournal::OpenBeside(root_ + "/zemb.ini", kLimit);
  ASSERT_NE(journal, nullptr);
  const std::string journal_dir = journal->path();
  EXPECT_EQ(Names(journal_dir), (std::vector<std::string>{"journal", "lock", "reserve"}));
  EXPECT_EQ(fs::file_size(journal_dir + "/reserve"), kLimit);
  std::string open;
  ASSERT_TRUE(journal->Begin(root_ + "/in/open.log", open));
  Churn(*journal, 40);
  ASSERT_LT(journal->size(), kLimit);
  ASSERT_GT(journal->size(), 20 * 1024u);

  disk_->Fill();
  ASSERT_FALSE(HasRoom(root_));
  // Every record is taken, beyond the room the file's last page had.
  for (int n = 0; fs::exists(journal_dir + "/reserve"); ++n) {
    ASSERT_LT(n, 100);
    std::string id;
    const std::string request = root_ + "/in/new" + std::to_string(n) + ".log";
    ASSERT_TRUE(journal->Begin(request, id));
    ASSERT_TRUE(journal->Update(id, Answered(request)));
    journal->Finish(id);
  }
  EXPECT_TRUE(journal->Update(open, Answered(root_ + "/in/open.log")));
  EXPECT_EQ(Names(journal_dir), (std::vector<std::string>{"journal", "lock"}));
  EXPECT_LT(journal->size(), 4096u);
  EXPECT_TRUE(window.lines().empty()) << ::testing::PrintToString(window.lines());
  std::map<std::string, JournalRecord> records;
  ASSERT_TRUE(RequestJournal::ReadOpenRecords(journal_dir, records));
  EXPECT_EQ(records,
            (std::map<std::string, JournalRecord>{{open, Answered(root_ + "/in/open.log")}}));

  // A restart on the disk still full.
  journal.reset();
  journal = RequestJournal::OpenBeside(root_ + "/zemb.ini", kLimit);
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(journal->Records().size(), 1u);

  // With room again, the next compaction makes the reserve again.
  disk_->Free();
  journal.reset();
  journal = RequestJournal::OpenBeside(root_ + "/zemb.ini", kLimit);
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(Names(journal_dir), (std::vector<std::string>{"journal", "lock", "reserve"}));
  EXPECT_EQ(journal->Records().size(), 1u);
}

// Without a reserve (the disk filled before it could be made) a record that
// finds no room is refused and the cause logged once; the records of
// requests that ended meanwhile leave the file as soon as it can be
// written (CatchUp), and that end is logged once.
TEST_F(FullDiskJournalTest, CatchesUpOnceThereIsRoomAgain) {
  testing::WindowLines window;
  auto journal = RequestJournal::OpenBeside(root_ + "/zemb.ini", kLimit);
  ASSERT_NE(journal, nullptr);
  const std::string journal_dir = journal->path();
  std::vector<std::string> ids(3);
  for (size_t n = 0; n < ids.size(); ++n) {
    ASSERT_TRUE(journal->Begin(root_ + "/in/" + std::to_string(n) + ".log", ids[n]));
  }
  fs::remove(journal_dir + "/reserve");
  disk_->Fill();

  // Records until one finds no room (the file's last page had some).
  for (std::string id;;) {
    ASSERT_LT(ids.size(), 100u);
    if (!journal->Begin(root_ + "/in/" + std::to_string(ids.size()) + ".log", id)) break;
    ids.push_back(id);
  }
  EXPECT_FALSE(journal->Update(ids[0], Answered(root_ + "/in/0.log")));
  for (const std::string& id : ids) journal->Finish(id);
  EXPECT_FALSE(journal->CatchUp());
  std::map<std::string, JournalRecord> records;
  ASSERT_TRUE(RequestJournal::ReadOpenRecords(journal_dir, records));
  EXPECT_EQ(records.size(), ids.size());  // as the file last could be written

  disk_->Free();
  EXPECT_TRUE(journal->CatchUp());
  ASSERT_TRUE(RequestJournal::ReadOpenRecords(journal_dir, records));
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(journal->CatchUp());
  EXPECT_EQ(window.lines(),
            (std::vector<std::string>{"*** Erro ao gravar " + journal_dir + "/journal: disco cheio",
                                      "Grava\xE7\xE3o retomada em " + journal_dir + "/journal"}));
  EXPECT_EQ(Names(journal_dir), (std::vector<std::string>{"journal", "lock", "reserve"}));
}

}  // namespace
}  // namespace zemb
