#include "zemb/core/request_journal.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/core/file_error_text.h"
#include "zemb/platform/flush.h"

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
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);

  // Any change or cut is seen.
  for (size_t i = 0; i < text.size(); ++i) {
    std::string flipped = text;
    flipped[i] ^= 0x01;
    EXPECT_FALSE(RequestJournal::Decode(flipped, decoded)) << i;
    EXPECT_FALSE(RequestJournal::Decode(text.substr(0, i), decoded)) << i;
  }
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, JournalRecord> RecordsOf(RequestJournal& journal) {
  std::map<std::string, JournalRecord> records;
  for (auto& [id, record] : journal.Records()) records[id] = record;
  return records;
}

// Every state of a record, as the workers write them.
std::vector<JournalRecord> EveryKind() {
  std::vector<JournalRecord> records;
  for (int state = JournalRecord::kClaimed; state <= JournalRecord::kPlacingStatus; ++state) {
    JournalRecord record = Sample();
    record.state = static_cast<JournalRecord::State>(state);
    record.number = state;
    record.request_path = "/pos/in/0000000" + std::to_string(state) + ".log";
    records.push_back(record);
  }
  return records;
}

TEST(RequestJournalTest, EveryKindOfRecordReadsBackAfterARestart) {
  testing::TempDir dir;
  std::map<std::string, JournalRecord> expected;
  {
    auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(journal->path(), dir / "zemb-journal");
    struct stat st;
    ASSERT_EQ(::stat(journal->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::string claimed;
    ASSERT_TRUE(journal->Begin("/in/00000001.log", claimed));
    expected[claimed].request_path = "/in/00000001.log";
    for (const JournalRecord& record : EveryKind()) {
      std::string id;
      ASSERT_TRUE(journal->Begin(record.request_path, id));
      EXPECT_EQ(expected.count(id), 0u);
      ASSERT_TRUE(journal->Update(id, record));
      expected[id] = record;
    }
    std::string finished;
    ASSERT_TRUE(journal->Begin("/in/00000002.log", finished));
    ASSERT_TRUE(journal->Update(finished, Sample()));
    journal->Finish(finished);
    EXPECT_EQ(RecordsOf(*journal), expected);
  }
  // Killed here: nothing flushed the last entries, yet they were written.
  testing::WindowLines window;
  auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(RecordsOf(*journal), expected);
  EXPECT_EQ(Names(journal->path()), (std::vector<std::string>{"journal", "lock", "reserve"}));
  EXPECT_TRUE(window.lines().empty());
  for (const auto& [id, record] : expected) journal->Finish(id);
  EXPECT_TRUE(journal->Records().empty());
}

// A crash in the middle of an append leaves its entry cut short, or (a power
// cut) garbled: that entry, and only it, is ignored, whatever byte it ends at.
TEST(RequestJournalTest, TornLastRecordIsIgnored) {
  testing::TempDir dir;
  std::string kept;
  std::string updated;
  size_t before_last = 0;
  {
    auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
    ASSERT_NE(journal, nullptr);
    ASSERT_TRUE(journal->Begin("/in/00000001.log", kept));
    ASSERT_TRUE(journal->Update(kept, Sample()));
    ASSERT_TRUE(journal->Begin("/in/00000002.log", updated));
    before_last = journal->size();
    JournalRecord answered = Sample();
    answered.request_path = "/in/00000002.log";
    ASSERT_TRUE(journal->Update(updated, answered));
  }
  const std::string file = dir / "zemb-journal/journal";
  const std::string whole = testing::ReadFile(file);
  ASSERT_GT(whole.size(), before_last);
  for (size_t cut = before_last; cut <= whole.size(); cut += 7) {
    for (bool garbled : {false, true}) {
      if (garbled && cut == whole.size()) continue;
      SCOPED_TRACE(::testing::Message() << cut << (garbled ? " garbled" : " cut"));
      std::string left = whole;
      if (garbled) {
        left[cut] ^= 0x20;
      } else {
        left.resize(cut);
      }
      testing::WriteFile(file, left);
      testing::WindowLines window;
      auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
      ASSERT_NE(journal, nullptr);
      auto records = RecordsOf(*journal);
      ASSERT_EQ(records.size(), 2u);
      EXPECT_EQ(records[kept], Sample());
      const bool last_whole = !garbled && cut == whole.size();
      EXPECT_EQ(records[updated].state,
                last_whole ? JournalRecord::kAnswered : JournalRecord::kClaimed);
      EXPECT_EQ(window.lines().size(), last_whole || (cut == before_last && !garbled) ? 0u : 1u);
      if (!window.lines().empty()) {
        EXPECT_EQ(window.lines()[0].rfind("*** Registro ileg\xEDvel descartado: " + file, 0), 0u);
      }
    }
  }
}

// The file is rewritten from the open records once it reaches its limit,
// while running and at start-up, and keeps every open record.
TEST(RequestJournalTest, CompactionKeepsTheOpenRecordsOnly) {
  testing::TempDir dir;
  constexpr size_t kLimit = 4096;
  std::map<std::string, JournalRecord> open;
  {
    auto journal = RequestJournal::OpenBeside(dir / "zemb.ini", 1 << 30);
    ASSERT_NE(journal, nullptr);
    for (const JournalRecord& record : EveryKind()) {
      std::string id;
      ASSERT_TRUE(journal->Begin(record.request_path, id));
      ASSERT_TRUE(journal->Update(id, record));
      open[id] = record;
    }
    // Requests done with, until the file is past the other limit.
    while (journal->size() < 2 * kLimit) {
      std::string id;
      ASSERT_TRUE(journal->Begin("/in/00000009.log", id));
      ASSERT_TRUE(journal->Update(id, Sample()));
      journal->Finish(id);
    }
  }
  auto journal = RequestJournal::OpenBeside(dir / "zemb.ini", kLimit);
  ASSERT_NE(journal, nullptr);
  const size_t compacted = journal->size();
  EXPECT_LT(compacted, kLimit);
  EXPECT_EQ(fs::file_size(dir / "zemb-journal/journal"), compacted);
  EXPECT_EQ(RecordsOf(*journal), open);

  size_t largest = 0;
  for (int i = 0; i < 100; ++i) {
    std::string id;
    ASSERT_TRUE(journal->Begin("/in/00000009.log", id));
    ASSERT_TRUE(journal->Update(id, Sample()));
    journal->Finish(id);
    largest = std::max(largest, journal->size());
  }
  EXPECT_LT(largest, kLimit);
  EXPECT_EQ(RecordsOf(*journal), open);
  journal.reset();
  journal = RequestJournal::OpenBeside(dir / "zemb.ini", kLimit);
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(RecordsOf(*journal), open);
}

// An upgrade finds the journal of one file per record: its records are
// carried into the journal file, its files removed, leftovers dropped.
TEST(RequestJournalTest, ConvertsTheJournalOfOneFilePerRecord) {
  testing::TempDir dir;
  const std::string journal_dir = dir / "zemb-journal";
  fs::create_directory(journal_dir);
  ::chmod(journal_dir.c_str(), 0700);
  std::map<std::string, JournalRecord> expected;
  int n = 0;
  for (const JournalRecord& record : EveryKind()) {
    const std::string id = "20261216101010123-77-" + std::to_string(++n);
    testing::WriteFile(journal_dir + "/" + id + ".rec", RequestJournal::Encode(record));
    expected[id] = record;
  }
  testing::WriteFile(journal_dir + "/x.rec.new", "half");  // a replacement cut short
  testing::WriteFile(journal_dir + "/bad.rec", "state=1\nsum=0\n");

  testing::WindowLines window;
  auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(RecordsOf(*journal), expected);
  EXPECT_EQ(Names(journal_dir), (std::vector<std::string>{"journal", "lock", "reserve"}));
  EXPECT_EQ(window.lines(), (std::vector<std::string>{
                                "*** Registro ileg\xEDvel descartado: " + journal_dir + "/bad.rec",
                                "Di\xE1rio de pedidos convertido: 6 registros de " + journal_dir}));

  // New records are named apart from the converted ones, and all survive.
  std::string id;
  ASSERT_TRUE(journal->Begin("/in/00000003.log", id));
  expected[id].request_path = "/in/00000003.log";
  journal.reset();
  journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(RecordsOf(*journal), expected);
}

// The end of a claim is not flushed: after a power cut a claim never
// acknowledged may still stand beside a later claim of the same request
// file. Only the later one is kept; an acknowledged one is always kept.
TEST(RequestJournalTest, ClaimOfAFileClaimedAgainLaterIsDropped) {
  testing::TempDir dir;
  std::string stale, acknowledged, latest, other;
  {
    auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
    ASSERT_NE(journal, nullptr);
    for (int i = 0; i < 10; ++i) {  // ids past one digit still sort in order
      ASSERT_TRUE(journal->Begin("/in/00000001.log", stale));
    }
    ASSERT_TRUE(journal->Begin("/in/00000001.log", acknowledged));
    JournalRecord record = Sample();
    record.state = JournalRecord::kAcknowledged;
    record.request_path = "/in/00000001.log";
    ASSERT_TRUE(journal->Update(acknowledged, record));
    ASSERT_TRUE(journal->Begin("/in/00000001.log", latest));
    ASSERT_TRUE(journal->Begin("/in/00000002.log", other));
  }
  auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  std::vector<std::string> ids;
  for (const auto& [id, record] : journal->Records()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{acknowledged, latest, other}));
}

// Records as earlier versions wrote them, naming the placed file by device
// and inode too ("file=<device>:<inode>"), read back as naming it by its
// name: in the journal file and in the record files of the older journal.
TEST(RequestJournalTest, RecordsNamingDeviceAndInodeReadBack) {
  auto fnv = [](const std::string& bytes) {
    uint32_t hash = 2166136261u;
    for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
    return hash;
  };
  auto old_record = [&](int state, const std::string& request) {
    std::string text = "state=" + std::to_string(state) + "\nrequest=" + request +
                       "\nnumber=42\nwidth=8\ncode=31\nechoed=7\nresponse=000-000 = CRT%0D%0A\n"
                       "placing=/out/00000042.tmp\nfile=2049:1234567890123\n";
    char sum[32];
    std::snprintf(sum, sizeof sum, "sum=%08x\n", fnv(text));
    return text + sum;
  };
  JournalRecord expected;
  expected.state = JournalRecord::kPlacing;
  expected.request_path = "/in/00000042.log";
  expected.number = 42;
  expected.transaction_code = 31;
  expected.echoed = "7";
  expected.response = "000-000 = CRT\r\n";
  expected.placing_path = "/out/00000042.tmp";
  JournalRecord decoded;
  ASSERT_TRUE(RequestJournal::Decode(old_record(3, "/in/00000042.log"), decoded));
  EXPECT_EQ(decoded, expected);

  testing::TempDir dir;
  const std::string journal_dir = dir / "zemb-journal";
  fs::create_directory(journal_dir);
  ::chmod(journal_dir.c_str(), 0700);
  const std::string payload = "P 20261216101010123-77-1\n" + old_record(3, "/in/00000042.log");
  char head[32];
  std::snprintf(head, sizeof head, "E%08zx%08x\n", payload.size(), fnv(payload));
  testing::WriteFile(journal_dir + "/journal", "zemb-journal 2\n" + std::string(head) + payload);
  testing::WriteFile(journal_dir + "/20261216101010123-77-2.rec",
                     old_record(1, "/in/00000043.log"));
  auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  auto records = RecordsOf(*journal);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records["20261216101010123-77-1"], expected);
  EXPECT_EQ(records["20261216101010123-77-2"].state, JournalRecord::kAcknowledged);
  EXPECT_EQ(records["20261216101010123-77-2"].placing_path, "/out/00000042.tmp");
  // Written in no boot known: a power cut may have followed them.
  EXPECT_FALSE(journal->WrittenThisBoot("20261216101010123-77-1"));
  EXPECT_FALSE(journal->WrittenThisBoot("20261216101010123-77-2"));
  EXPECT_FALSE(journal->ClaimAloneNeverSent("20261216101010123-77-1"));
  EXPECT_EQ(testing::ReadFile(journal_dir + "/journal").substr(0, 15), "zemb-journal 3\n");
}

// Each record keeps the boot of the system it was last written in, and that
// this version wrote it, through restarts and the compactions they make; a
// boot that cannot be told matches none, its own included.
TEST(RequestJournalTest, RecordsKeepTheBootTheyWereWrittenIn) {
  testing::TempDir dir;
  std::string before_cut, updated, noted;
  {
    auto journal = RequestJournal::OpenBeside(dir / "zemb.ini", RequestJournal::kCompactBytes,
                                              std::string("boot-a"));
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(journal->boot(), "boot-a");
    ASSERT_TRUE(journal->Begin("/in/00000001.log", before_cut));
    ASSERT_TRUE(journal->Begin("/in/00000002.log", updated));
    ASSERT_TRUE(journal->Begin("/in/00000003.log", noted));
    EXPECT_TRUE(journal->WrittenThisBoot(before_cut));
    EXPECT_TRUE(journal->ClaimAloneNeverSent(before_cut));
  }
  {
    auto journal = RequestJournal::OpenBeside(dir / "zemb.ini", RequestJournal::kCompactBytes,
                                              std::string("boot-b"));
    ASSERT_NE(journal, nullptr);
    EXPECT_FALSE(journal->WrittenThisBoot(before_cut));
    EXPECT_FALSE(journal->WrittenThisBoot(updated));
    EXPECT_FALSE(journal->ClaimAloneNeverSent(before_cut));
    JournalRecord record = Sample();
    record.request_path = "/in/00000002.log";
    ASSERT_TRUE(journal->Update(updated, record));
    record.request_path = "/in/00000003.log";
    ASSERT_TRUE(journal->Note(noted, record));
    EXPECT_TRUE(journal->WrittenThisBoot(updated));
    EXPECT_TRUE(journal->WrittenThisBoot(noted));
    EXPECT_FALSE(journal->WrittenThisBoot(before_cut));
  }
  {
    auto journal = RequestJournal::OpenBeside(dir / "zemb.ini", RequestJournal::kCompactBytes,
                                              std::string("boot-b"));
    ASSERT_NE(journal, nullptr);
    EXPECT_FALSE(journal->WrittenThisBoot(before_cut));
    EXPECT_TRUE(journal->WrittenThisBoot(updated));
    EXPECT_TRUE(journal->WrittenThisBoot(noted));
    EXPECT_TRUE(journal->ClaimAloneNeverSent(noted));
    EXPECT_FALSE(journal->ClaimAloneNeverSent(before_cut));
  }
  auto journal =
      RequestJournal::OpenBeside(dir / "zemb.ini", RequestJournal::kCompactBytes, std::string());
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(journal->Records().size(), 3u);
  std::string unknown;
  ASSERT_TRUE(journal->Begin("/in/00000004.log", unknown));
  for (const auto& [id, record] : journal->Records()) {
    EXPECT_FALSE(journal->WrittenThisBoot(id));
    EXPECT_FALSE(journal->ClaimAloneNeverSent(id));
  }
}

// A claim's record is on the device before Begin returns (the claiming
// rename follows it); a note and an end wait for no flush, and the next
// flush carries them.
TEST(RequestJournalTest, BeginAndUpdateFlushNoteAndFinishDoNot) {
  testing::TempDir dir;
  auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  auto files = [] { return platform::GetFlushCounts().files; };
  const uint64_t before = files();
  std::string id;
  ASSERT_TRUE(journal->Begin("/in/00000001.log", id));
  EXPECT_EQ(files(), before + 1);
  JournalRecord noted = Sample();
  noted.state = JournalRecord::kAcknowledged;
  ASSERT_TRUE(journal->Note(id, noted));
  EXPECT_EQ(files(), before + 1);
  ASSERT_TRUE(journal->Update(id, Sample()));
  EXPECT_EQ(files(), before + 2);
  journal->Finish(id);
  EXPECT_EQ(files(), before + 2);
  EXPECT_TRUE(journal->Records().empty());
}

// A journal file this version cannot read is left as it is, and the server
// does not start on it; one of a newer format says so, and how to go back.
TEST(RequestJournalTest, RefusesAJournalFileItCannotRead) {
  struct Case {
    const char* bytes;
    const char* line;  // before the file's path
    const char* after;  // after it
  } cases[] = {
      {"zemb-journal 4\nwhatever\n",
       "*** Di\xE1rio de pedidos de formato mais novo (4; esta vers\xE3o l\xEA at\xE9 o 3): ",
       ". Para voltar a esta vers\xE3o, rode \"zembd --drain\" com a vers\xE3o que o gravou"},
      {"zemb-journal 12\n", "*** Di\xE1rio de pedidos de formato mais novo (12; ", nullptr},
      {"zemb-journal 1\n", "*** Di\xE1rio de pedidos desconhecido: ", ""},
      {"zemb-journal x\n", "*** Di\xE1rio de pedidos desconhecido: ", ""},
      {"a journal of another program\n", "*** Di\xE1rio de pedidos desconhecido: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    testing::TempDir dir;
    fs::create_directory(dir / "zemb-journal");
    ::chmod((dir / "zemb-journal").c_str(), 0700);
    testing::WriteFile(dir / "zemb-journal/journal", c.bytes);
    testing::WindowLines window;
    std::string refusal;
    EXPECT_EQ(RequestJournal::OpenBeside(dir / "zemb.ini", RequestJournal::kCompactBytes,
                                         std::nullopt, &refusal),
              nullptr);
    ASSERT_EQ(window.lines().size(), 1u);
    const std::string line = window.lines()[0];
    EXPECT_EQ(line, refusal);
    if (c.after != nullptr) {
      EXPECT_EQ(line, c.line + (dir / "zemb-journal/journal") + c.after);
    } else {
      EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
    }
    EXPECT_EQ(testing::ReadFile(dir / "zemb-journal/journal"), c.bytes);
  }
}

// A journal the previous version wrote (format 2: records of no boot; some
// naming their file by device and inode; an ended request) is read, written
// anew in this version's format, and its conversion logged.
TEST(RequestJournalTest, ConvertsThePreviousVersionsJournal) {
  testing::TempDir dir;
  const std::string journal_dir = dir / "zemb-journal";
  fs::create_directory(journal_dir);
  ::chmod(journal_dir.c_str(), 0700);
  fs::copy_file(ZEMB_SOURCE_DIR "/testing/journal/format-2.journal", journal_dir + "/journal");
  testing::WindowLines window;
  auto journal = RequestJournal::OpenBeside(dir / "zemb.ini", RequestJournal::kCompactBytes,
                                            std::string("this-boot"));
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(window.lines(), std::vector<std::string>{"Di\xE1rio de pedidos convertido: 3 registros de " +
                                                     journal_dir});
  auto records = RecordsOf(*journal);
  ASSERT_EQ(records.size(), 3u);
  const std::string prefix = "20261217093000123-0001234567-00000000000";
  EXPECT_EQ(records[prefix + "1"].state, JournalRecord::kAcknowledged);
  EXPECT_EQ(records[prefix + "1"].echoed, "00151");
  EXPECT_EQ(records[prefix + "2"].state, JournalRecord::kAnswered);
  EXPECT_EQ(records[prefix + "2"].response,
            "000-000 = CRT\r\n001-000 = 2\r\n009-000 = 00\r\n030-000 = APROVADA\r\n999-999 = \r\n");
  EXPECT_EQ(records[prefix + "3"].number, 3);
  EXPECT_EQ(records.count(prefix + "4"), 0u);
  for (const auto& [id, record] : records) EXPECT_FALSE(journal->WrittenThisBoot(id)) << id;
  const std::string bytes = testing::ReadFile(journal_dir + "/journal");
  EXPECT_EQ(bytes.substr(0, bytes.find('\n') + 1), "zemb-journal 3\n");

  // Converted once: the next start reads this version's file as it is.
  journal.reset();
  journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(RecordsOf(*journal), records);
  EXPECT_EQ(window.lines().size(), 1u);
}

// A journal that cannot be written at start-up (its rewriting fails) is
// opened all the same, with what it holds; claims wait, and once it can be
// written it is, the conversion of an older journal with it.
TEST(RequestJournalTest, JournalThatCannotBeWrittenAtStartIsRewrittenOnceItCan) {
  testing::TempDir dir;
  const std::string journal_dir = dir / "zemb-journal";
  fs::create_directory(journal_dir);
  ::chmod(journal_dir.c_str(), 0700);
  JournalRecord old_record = Sample();
  testing::WriteFile(journal_dir + "/20261216101010123-77-1.rec", RequestJournal::Encode(old_record));
  // In the way of the new file: it cannot be made while this is there.
  fs::create_directories(journal_dir + "/journal.new/held");

  testing::WindowLines window;
  auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  ASSERT_EQ(window.lines().size(), 1u);
  EXPECT_EQ(window.lines()[0].rfind("*** Erro ao gravar " + journal_dir + "/journal: ", 0), 0u)
      << window.lines()[0];
  EXPECT_EQ(RecordsOf(*journal),
            (std::map<std::string, JournalRecord>{{"20261216101010123-77-1", old_record}}));
  std::string id;
  EXPECT_FALSE(journal->Begin("/in/00000002.log", id));
  EXPECT_FALSE(journal->CatchUp());
  EXPECT_TRUE(testing::Exists(journal_dir + "/20261216101010123-77-1.rec"));
  EXPECT_EQ(window.lines().size(), 1u);  // the same cause, said once

  fs::remove_all(journal_dir + "/journal.new");
  EXPECT_TRUE(journal->CatchUp());
  EXPECT_EQ(window.lines(),
            (std::vector<std::string>{
                window.lines()[0],
                "Di\xE1rio de pedidos convertido: 1 registros de " + journal_dir,
                "Grava\xE7\xE3o retomada em " + journal_dir + "/journal"}));
  EXPECT_FALSE(testing::Exists(journal_dir + "/20261216101010123-77-1.rec"));
  ASSERT_TRUE(journal->Begin("/in/00000002.log", id));
  journal.reset();
  journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(RecordsOf(*journal).size(), 2u);
}

// Discard (zembd --drain) removes the journal only when no record is open.
TEST(RequestJournalTest, DiscardRemovesTheJournalOnlyWhenNothingIsOpen) {
  testing::TempDir dir;
  auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  std::string id;
  ASSERT_TRUE(journal->Begin("/in/00000001.log", id));
  std::string why;
  EXPECT_FALSE(journal->Discard(why));
  EXPECT_EQ(why, "1 pedido(s) ainda no di\xE1rio");
  EXPECT_TRUE(testing::Exists(dir / "zemb-journal/journal"));

  journal->Finish(id);
  EXPECT_TRUE(journal->Discard(why)) << why;
  EXPECT_FALSE(testing::Exists(dir / "zemb-journal/journal"));
  EXPECT_FALSE(testing::Exists(dir / "zemb-journal/reserve"));
  journal.reset();
  std::map<std::string, JournalRecord> records;
  EXPECT_FALSE(RequestJournal::ReadOpenRecords(dir / "zemb-journal", records));
}

// A record that cannot be written (the file may not grow) is refused and
// logged, and the journal holds the record as before; once writing works
// again the file is rewritten whole, so the part of an entry a failed write
// left in it is never followed by others.
TEST(RequestJournalTest, RecordThatCannotBeWrittenIsRefusedAndLogged) {
  testing::TempDir dir;
  testing::WindowLines window;
  auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  std::string id;
  ASSERT_TRUE(journal->Begin("/in/00000001.log", id));

  struct sigaction ignore {};
  struct sigaction old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = journal->size() + 40;  // part of the next entry fits
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool refused = !journal->Update(id, Sample());
  std::string other;
  const bool begun = journal->Begin("/in/00000002.log", other);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_TRUE(refused);
  EXPECT_FALSE(begun);
  EXPECT_EQ(window.lines(), std::vector<std::string>{"*** Erro ao gravar " + journal->path() +
                                                     "/journal: " + FileErrorText(EFBIG)});
  auto records = RecordsOf(*journal);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[id].state, JournalRecord::kClaimed);

  ASSERT_TRUE(journal->Update(id, Sample()));
  journal.reset();
  journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(RecordsOf(*journal), (std::map<std::string, JournalRecord>{{id, Sample()}}));
  // The end of the failure, and nothing unreadable.
  EXPECT_EQ(window.lines(),
            (std::vector<std::string>{
                "*** Erro ao gravar " + journal->path() + "/journal: " + FileErrorText(EFBIG),
                "Grava\xE7\xE3o retomada em " + journal->path() + "/journal"}));
}

// Claims begun together share one flush; when one of them cannot be
// written, none is recorded, not even those already in the file, and the
// file read back after a restart holds none of them.
TEST(RequestJournalTest, ClaimsBegunTogetherShareOneFlushAndStandOrFallTogether) {
  testing::TempDir dir;
  testing::WindowLines window;
  auto journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  const std::vector<std::string> paths{"/in/00000001.log", "/in/00000002.log", "/in/00000003.log"};
  const uint64_t before = platform::GetFlushCounts().files;
  std::vector<std::string> ids;
  ASSERT_TRUE(journal->BeginMany(paths, ids));
  EXPECT_EQ(platform::GetFlushCounts().files, before + 1);
  ASSERT_EQ(ids.size(), 3u);
  auto records = RecordsOf(*journal);
  ASSERT_EQ(records.size(), 3u);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(records[ids[i]].request_path, paths[i]);
  const size_t entry = journal->size() / 4;  // the header is shorter than an entry

  struct sigaction ignore {};
  struct sigaction old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = journal->size() + entry + entry / 2;  // one and a half fit
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::vector<std::string> refused_ids;
  const bool begun =
      journal->BeginMany({"/in/00000004.log", "/in/00000005.log", "/in/00000006.log"}, refused_ids);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);

  EXPECT_FALSE(begun);
  EXPECT_TRUE(refused_ids.empty());
  EXPECT_EQ(RecordsOf(*journal).size(), 3u);
  ASSERT_TRUE(journal->CatchUp());
  journal.reset();
  journal = RequestJournal::OpenBeside(dir / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  records = RecordsOf(*journal);
  EXPECT_EQ(records.size(), 3u);
  for (const auto& [id, record] : records) {
    EXPECT_NE(record.request_path, "/in/00000004.log");
  }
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
