#include "zemb/core/request_journal.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "testing/window_lines.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;

JournalRecord Sample() {
  JournalRecord record;
  record.state = JournalRecord::kAnswered;
  record.request_path = "/pos/in/00000042.log";
  record.number = -42;
  record.width = 16;
  record.transaction_code = 31;
  record.echoed = "100%\r\n=x";
  record.placing_path = "/pos/out/00000042.tmp";
  record.placing_device = 2049;
  record.placing_inode = 1234567890123ull;
  record.response = std::string("000-000 = CRT\r\n030-000 = \xE7\xE3o %s\0\r\n999-999 = \r\n", 45);
  return record;
}

TEST(RequestJournalTest, RecordsReadBackWholeOrNotAtAll) {
  const JournalRecord record = Sample();
  const std::string text = RequestJournal::Encode(record);
  JournalRecord decoded;
  ASSERT_TRUE(RequestJournal::Decode(text, decoded));
  EXPECT_EQ(decoded, record);
  // One value per line whatever it holds.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10);

  // Any change or cut is seen.
  for (size_t i = 0; i < text.size(); ++i) {
    std::string flipped = text;
    flipped[i] ^= 0x01;
    EXPECT_FALSE(RequestJournal::Decode(flipped, decoded)) << i;
    EXPECT_FALSE(RequestJournal::Decode(text.substr(0, i), decoded)) << i;
  }
}

TEST(RequestJournalTest, BeginUpdateFinishAndLeftovers) {
  testing::TempDir dir;
  testing::WindowLines window;
  auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(journal->path(), dir / "zemb-journal");
  struct stat st;
  ASSERT_EQ(::stat(journal->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  std::string first;
  std::string second;
  ASSERT_TRUE(journal->Begin("/in/00000001.log", first));
  ASSERT_TRUE(journal->Begin("/in/00000002.log", second));
  EXPECT_NE(first, second);
  JournalRecord record = Sample();
  ASSERT_TRUE(journal->Update(second, record));
  journal->Finish(first);
  // A replacement cut short, and a record spoilt on disk.
  testing::WriteFile(journal->path() + "/x.rec.new", "half");
  testing::WriteFile(journal->path() + "/bad.rec", "state=1\nsum=0\n");

  auto records = journal->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, second);
  EXPECT_EQ(records[0].second, record);
  EXPECT_EQ(window.lines(), std::vector<std::string>{"*** Registro ileg\xEDvel descartado: " +
                                                     journal->path() + "/bad.rec"});
  journal->Finish(second);
  EXPECT_TRUE(fs::is_empty(journal->path()));
}

TEST(RequestJournalTest, RefusesADirectoryOthersControl) {
  struct Case {
    const char* what;
    void (*make)(const std::string& dir);
  } cases[] = {
      {"link",
       [](const std::string& dir) {
         fs::create_directory(dir + "/elsewhere");
         ::chmod((dir + "/elsewhere").c_str(), 0700);
         fs::create_directory_symlink(dir + "/elsewhere", dir + "/zemb-journal");
       }},
      {"world-writable",
       [](const std::string& dir) {
         fs::create_directory(dir + "/zemb-journal");
         ::chmod((dir + "/zemb-journal").c_str(), 0777);
       }},
      {"file", [](const std::string& dir) { testing::WriteFile(dir + "/zemb-journal", ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::WindowLines window;
    c.make(dir.path());
    EXPECT_EQ(RequestJournal::OpenBeside(dir / "zemb.ini"), nullptr);
    ASSERT_EQ(window.lines().size(), 1u);
    EXPECT_EQ(window.lines()[0].rfind("*** Erro ao abrir " + (dir / "zemb-journal") + ": ", 0), 0u);
  }
}

}  // namespace
}  // namespace zemb
