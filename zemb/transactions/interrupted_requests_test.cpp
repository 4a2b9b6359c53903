#include "zemb/transactions/interrupted_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/server_config.h"
#include "zemb/platform/boot_identity.h"
#include "zemb/platform/file_writing.h"
#include "zemb/transactions/answer_writer.h"
#include "zemb/transactions/answer_backlog.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;

class InterruptedRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(in_);
    fs::create_directory(out_);
    testing::WriteFile(temp_ / "zemb.ini", "[Diretorios]\nEntrada=" + in_ + "\nSaida=" + out_ +
                                               "\n[Deleta]\nLog=1\n[End0]\nurl=127.0.0.1\n"
                                               "[PEstab]\npar0=/etc/estab0\n");
    config_ = std::make_unique<ServerConfig>(temp_ / "zemb.ini");
    LoadConfig(*config_);
    journal_ = RequestJournal::OpenBeside(temp_ / "zemb.ini");
    ASSERT_NE(journal_, nullptr);
  }

  // A record of request `n` (transaction 14, request file in_/<n>.log).
  JournalRecord RecordOf(JournalRecord::State state, int n) const {
    char name[16];
    std::snprintf(name, sizeof name, "%08d", n);
    JournalRecord record;
    record.state = state;
    record.request_path = in_ + name + ".log";
    record.number = n;
    record.width = 8;
    record.transaction_code = 14;
    return record;
  }

  void Store(const JournalRecord& record) {
    std::string id;
    ASSERT_TRUE(journal_->Begin(record.request_path, id));
    ASSERT_TRUE(journal_->Update(id, record));
  }

  void Record(JournalRecord::State state, int n, bool with_log_file,
              const std::string& response = "") {
    JournalRecord record = RecordOf(state, n);
    record.echoed = "123456789012345";
    record.response = response;
    Store(record);
    if (with_log_file) {
      testing::WriteFile(record.request_path,
                         "request " + record.request_path.substr(in_.size(), 8));
    }
  }

  void Placing(int n, const std::string& temporary,
               JournalRecord::State state = JournalRecord::kPlacing) {
    JournalRecord record = RecordOf(state, n);
    record.response = "placed at start-up\r\n";
    record.placing_path = temporary;
    Store(record);
    testing::WriteFile(record.request_path, "request");
  }

  // A claim alone (what followed it was lost), its request file `file` in
  // in_ holding request `n` of `command`.
  void Claim(int n, const std::string& file, const std::string& command) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d", n);
    std::string id;
    ASSERT_TRUE(journal_->Begin(in_ + name + ".log", id));
    testing::WriteFile(in_ + name + "." + file,
                       "000-000 = " + command + "\r\n001-000 = " + std::to_string(n) +
                           "\r\n003-000 = 123456789012345\r\n"
                           "011-000 = 14\r\n383-000 = 0\r\n999-999 = \r\n");
  }

  // The journal closed and opened again, its records written from now on
  // in `boot` (none given: this boot).
  void Reopen(const std::optional<std::string>& boot) {
    journal_.reset();
    journal_ = RequestJournal::OpenBeside(temp_ / "zemb.ini", RequestJournal::kCompactBytes, boot);
    ASSERT_NE(journal_, nullptr);
  }

  std::string Name(int n, const char* extension) const {
    char name[16];
    std::snprintf(name, sizeof name, "%08d.", n);
    return out_ + name + extension;
  }

  testing::TempDir temp_;
  const std::string in_ = temp_ / "in" + testing::kSeparator;
  const std::string out_ = temp_ / "out" + testing::kSeparator;
  std::unique_ptr<ServerConfig> config_;
  std::unique_ptr<RequestJournal> journal_;
  testing::WindowLines window_;
};

const char kUnknown[] = "*ZEMB* Pedido interrompido, resultado no autorizador desconhecido";

std::string NegativeOf(const std::string& number) {
  return "000-000 = CHQ\r\n001-000 = " + number +
         "\r\n003-000 = 123456789012345\r\n"
         "009-000 = 85\r\n012-000 = \r\n013-000 = \r\n022-000 = \r\n"
         "023-000 = \r\n030-000 = " +
         kUnknown +
         "\r\n032-000 = \r\n"
         "370-000 = \r\n999-999 = \r\n";
}

TEST_F(InterruptedRequestsTest, EveryRecordIsSettledOnce) {
  // A claim's record is flushed before its claiming rename and, after a
  // power cut (another boot), stands for the request: the host may have
  // had it.
  Reopen(std::string("another-boot"));
  Claim(1, "log", "CHQ");
  Claim(2, "ENV", "CHQ");                     // the claiming rename was lost: claimed now, answered
  Claim(11, "log", "ATV");                    // status-only: its status is its answer
  Record(JournalRecord::kClaimed, 12, true);  // too little to answer: given up
  Record(JournalRecord::kClaimed, 10, false);  // its file gone before the host: said so
  Reopen(std::nullopt);
  Record(JournalRecord::kAcknowledged, 3, true);   // the host may have it
  Record(JournalRecord::kAcknowledged, 4, false);  // its request file is gone
  Record(JournalRecord::kAcknowledged, 5, true);   // answered just before the stop
  testing::WriteFile(out_ + "00000005.rsp", "the real answer");
  Record(JournalRecord::kAnswered, 6, true, "kept answer\r\n");

  // Being renamed into place: not yet (its file is still there); gone, the
  // renaming never noted (written again); and renamed, as the note says
  // (gone since: after a kill, the point of sale took it away).
  testing::WriteFile(out_ + "00000008.tmp", "placed at start-up\r\n");
  Placing(8, out_ + "00000008.tmp");
  Placing(9, out_ + "00000009.tmp");
  Placing(13, out_ + "00000013.tmp", JournalRecord::kPlaced);
  // Its claiming rename lost: its ".ENV" is claimed now, never sent again.
  testing::WriteFile(out_ + "00000014.tmp", "placed");
  Placing(14, out_ + "00000014.tmp");
  fs::rename(in_ + "00000014.log", in_ + "00000014.ENV");

  RecoverInterruptedRequests(*journal_, *config_);

  EXPECT_EQ(testing::ReadFile(out_ + "00000001.rsp"), NegativeOf("00000001"));
  // A claim alone never had its status, as far as anyone knows: it gets one.
  EXPECT_EQ(testing::ReadFile(out_ + "00000001.sta"), StatusText(1, 8));
  EXPECT_EQ(testing::ReadFile(out_ + "00000002.rsp"), NegativeOf("00000002"));
  EXPECT_EQ(testing::ReadFile(out_ + "00000011.sta"), StatusText(11, 8));
  EXPECT_FALSE(testing::Exists(out_ + "00000011.rsp"));
  EXPECT_FALSE(testing::Exists(out_ + "00000012.rsp"));
  EXPECT_EQ(testing::ReadFile(out_ + "00000003.rsp"), NegativeOf("00000003"));
  EXPECT_EQ(testing::ReadFile(out_ + "00000004.rsp"), NegativeOf("00000004"));
  EXPECT_EQ(testing::ReadFile(out_ + "00000005.rsp"), "the real answer");
  EXPECT_EQ(testing::ReadFile(out_ + "00000006.rsp"), "kept answer\r\n");
  EXPECT_EQ(testing::ReadFile(out_ + "00000008.rsp"), "placed at start-up\r\n");
  EXPECT_FALSE(testing::Exists(out_ + "00000008.tmp"));
  EXPECT_EQ(testing::ReadFile(out_ + "00000009.rsp"), "placed at start-up\r\n");
  EXPECT_FALSE(testing::Exists(out_ + "00000009.sta"));  // renamed before: taken
  EXPECT_FALSE(testing::Exists(out_ + "00000013.rsp"));
  EXPECT_FALSE(testing::Exists(out_ + "00000013.sta"));
  EXPECT_EQ(testing::ReadFile(out_ + "00000014.rsp"), "placed at start-up\r\n");

  // Answered requests are swept (none given back); the journal is empty;
  // nothing is pending.
  EXPECT_TRUE(fs::is_empty(in_));
  EXPECT_TRUE(journal_->Records().empty());
  EXPECT_EQ(AnswerBacklog::size(), 0u);

  const std::vector<std::string> lines = window_.lines();
  auto count = [&](const std::string& text) {
    return std::count(lines.begin(), lines.end(), text);
  };
  for (const char* name : {"00000001", "00000002", "00000003", "00000004"}) {
    EXPECT_EQ(count("*** Pedido interrompido: " + in_ + name + ".log"), 1) << name;
  }
  EXPECT_EQ(count(kUnknown), 4);
  EXPECT_EQ(count("*** Pedido " + in_ + "00000012.log ignorado: 0 linhas v\xE1lidas"), 1);
  EXPECT_EQ(
      count("*** Pedido abandonado: " + in_ + "00000010.log (arquivo n\xE3o existe; sem resposta)"),
      1);
}

uint32_t Fnv(const std::string& bytes) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
  return hash;
}

// One entry of a journal file whose payload starts with `head`.
std::string JournalEntry(const std::string& head, const std::string& text) {
  const std::string payload = head + "\n" + text;
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "E%08zx%08x\n", payload.size(), Fnv(payload));
  return prefix + payload;
}

// A claim alone tells that its request never reached the host only when it
// was written in this boot (a kill: nothing written was lost) by a writer
// that notes the acknowledgement before the status file and the host: that
// request is given back, to be claimed and sent like a new one. Any other
// may have reached the host: answered "interrupted".
TEST_F(InterruptedRequestsTest, ClaimAloneIsServedAgainOnlyWhenNeverSent) {
  const std::string boot = platform::BootIdentity();
  ASSERT_FALSE(boot.empty());
  struct Case {
    const char* name;
    JournalRecord::State state;
    std::string origin;  // what the entry's head names after the id
    const char* file;    // the request file's extension
    bool served_again;
    bool status;  // a status file written (not known to be in place)
  };
  const Case cases[] = {
      {"claim, this boot, this version", JournalRecord::kClaimed, boot + " ack-first", "log", true,
       false},
      {"claim renamed back, this boot", JournalRecord::kClaimed, boot + " ack-first", "ENV", true,
       false},
      {"claim, another boot", JournalRecord::kClaimed, "another-boot ack-first", "log", false,
       true},
      {"claim, this boot, the previous version", JournalRecord::kClaimed, boot, "log", false, true},
      {"claim, no boot known", JournalRecord::kClaimed, "", "log", false, true},
      // Its status renamed into place, and taken away since.
      {"acknowledged, this boot", JournalRecord::kAcknowledged, boot + " ack-first", "log", false,
       false},
  };
  journal_.reset();
  std::string bytes = "zemb-journal 3\n";
  int n = 70;
  for (const Case& c : cases) {
    ++n;
    JournalRecord record = RecordOf(c.state, n);
    record.echoed = "123456789012345";
    if (c.state == JournalRecord::kClaimed) {
      const std::string path = record.request_path;
      record = JournalRecord();
      record.request_path = path;
    }
    const std::string id = "20261218101010123-77-" + std::to_string(n);
    bytes += JournalEntry("P " + id + (c.origin.empty() ? "" : " " + c.origin),
                          RequestJournal::Encode(record));
    char name[16];
    std::snprintf(name, sizeof name, "%08d.", n);
    testing::WriteFile(in_ + name + c.file,
                       "000-000 = CHQ\r\n001-000 = " + std::to_string(n) +
                           "\r\n003-000 = 123456789012345\r\n011-000 = 14\r\n383-000 = 0\r\n"
                           "999-999 = \r\n");
  }
  testing::WriteFile(temp_ / "zemb-journal/journal", bytes);
  journal_ = RequestJournal::OpenBeside(temp_ / "zemb.ini");
  ASSERT_NE(journal_, nullptr);
  ASSERT_EQ(journal_->Records().size(), std::size(cases));

  RecoverInterruptedRequests(*journal_, *config_);

  const std::vector<std::string> lines = window_.lines();
  n = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++n;
    char name[16];
    std::snprintf(name, sizeof name, "%08d", n);
    const std::string interrupted = "*** Pedido interrompido: " + in_ + name + ".log";
    if (c.served_again) {
      EXPECT_TRUE(testing::Exists(in_ + name + ".ENV"));
      EXPECT_FALSE(testing::Exists(Name(n, "sta")));
      EXPECT_FALSE(testing::Exists(Name(n, "rsp")));
      EXPECT_EQ(std::count(lines.begin(), lines.end(), interrupted), 0);
    } else {
      EXPECT_FALSE(testing::Exists(in_ + name + ".ENV"));
      if (c.status) {
        EXPECT_EQ(testing::ReadFile(Name(n, "sta")), StatusText(n, 8));
      }
      EXPECT_EQ(testing::ReadFile(Name(n, "rsp")), NegativeOf(name));
      EXPECT_EQ(std::count(lines.begin(), lines.end(), interrupted), 1);
    }
  }
  EXPECT_TRUE(journal_->Records().empty());
}

// An answer file gone after a record written in this boot of the system (a
// kill) was taken away by the point of sale: never written again, the
// status whose note reached the journal included. After a record of another
// boot, or of none known (a journal of an earlier version), a power cut may
// have lost the file's name and bytes: it is written again from the
// journal. A file cut short is written again in every case.
TEST_F(InterruptedRequestsTest, AnswerFileGoneIsWrittenAgainAfterAnotherBootOnly) {
  const std::string whole = "placed at start-up\r\n";
  struct Left {
    int number;
    JournalRecord::State state;
    std::map<std::string, std::string> files;  // extension -> bytes
    const char* response;                      // "whole", "negative" or "" (gone)
    bool status_after_kill;                    // whole status after a kill
  };
  const Left lefts[] = {
      {61, JournalRecord::kAcknowledged, {}, "negative", false},
      {62, JournalRecord::kAnswered, {}, "whole", false},
      // Never noted in place: nothing tells the point of sale had it.
      {63, JournalRecord::kPlacing, {}, "whole", false},
      {64, JournalRecord::kPlaced, {}, "", false},
      {65, JournalRecord::kPlaced, {{"rsp", whole}}, "whole", false},
      {66, JournalRecord::kPlaced, {{"rsp", ""}, {"sta", ""}}, "whole", true},
  };
  struct Boot {
    const char* name;
    std::optional<std::string> written_in;  // the journal's boot when written
    bool power_cut;
  };
  const Boot boots[] = {
      {"this boot", std::nullopt, false},
      {"another boot", std::string("another-boot"), true},
      {"no boot known", std::string(), true},
  };
  for (const Boot& boot : boots) {
    SCOPED_TRACE(boot.name);
    journal_.reset();
    journal_ = RequestJournal::OpenBeside(temp_ / "zemb.ini", RequestJournal::kCompactBytes,
                                          boot.written_in);
    ASSERT_NE(journal_, nullptr);
    for (const Left& left : lefts) {
      for (const auto& [extension, bytes] : left.files) {
        testing::WriteFile(Name(left.number, extension.c_str()), bytes);
      }
      if (left.state == JournalRecord::kAcknowledged) {
        Record(left.state, left.number, true);
      } else if (left.state == JournalRecord::kAnswered) {
        Record(left.state, left.number, true, whole);
      } else {
        Placing(left.number, Name(left.number, "tmp"), left.state);
      }
    }
    journal_.reset();
    journal_ = RequestJournal::OpenBeside(temp_ / "zemb.ini");
    ASSERT_NE(journal_, nullptr);

    RecoverInterruptedRequests(*journal_, *config_);

    for (const Left& left : lefts) {
      SCOPED_TRACE(left.number);
      const std::string response = testing::ReadFile(Name(left.number, "rsp"));
      if (std::string(left.response) == "whole" || (boot.power_cut && *left.response == '\0')) {
        EXPECT_EQ(response, whole);
      } else if (std::string(left.response) == "negative") {
        EXPECT_NE(response.find("009-000 = 85\r\n"), std::string::npos);
      } else {
        EXPECT_FALSE(testing::Exists(Name(left.number, "rsp")));
      }
      if (boot.power_cut || left.status_after_kill) {
        EXPECT_EQ(testing::ReadFile(Name(left.number, "sta")), StatusText(left.number, 8));
      } else {
        EXPECT_FALSE(testing::Exists(Name(left.number, "sta")));
      }
    }
    EXPECT_TRUE(journal_->Records().empty());
    for (const auto& entry : fs::directory_iterator(out_)) fs::remove(entry.path());
  }
}

// Journals of earlier versions: a status-only request whose status was being
// renamed is given back while its temporary file is there, done otherwise.
TEST_F(InterruptedRequestsTest, StatusOnlyRequestBeingPlaced) {
  testing::WriteFile(out_ + "00000011.tmp", "status not yet placed\r\n");
  Placing(11, out_ + "00000011.tmp", JournalRecord::kPlacingStatus);
  Placing(12, out_ + "00000012.tmp", JournalRecord::kPlacingStatus);
  testing::WriteFile(out_ + "00000012.sta", "status placed");

  RecoverInterruptedRequests(*journal_, *config_);

  EXPECT_EQ(testing::ReadFile(in_ + "00000011.ENV"), "request");
  EXPECT_FALSE(testing::Exists(out_ + "00000011.sta"));
  EXPECT_FALSE(testing::Exists(out_ + "00000011.rsp"));
  EXPECT_EQ(testing::ReadFile(out_ + "00000012.sta"), "status placed");
  EXPECT_FALSE(testing::Exists(out_ + "00000012.rsp"));
  EXPECT_FALSE(testing::Exists(in_ + "00000012.ENV"));
  EXPECT_TRUE(journal_->Records().empty());
  const std::vector<std::string> lines = window_.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "*** Pedido devolvido: " + in_ + "00000011.ENV"),
            1);
}

// What a crash (a power cut: names kept, bytes lost) left of the answer
// files, found by name and told by the bytes the journal (or the request
// file) says they hold: a file cut short (a beginning, nothing, zeros) or
// still under "<n>.tmp" is written again whole; a whole one stays the very
// file; something else under the temporary name is not taken for it.
TEST_F(InterruptedRequestsTest, AnswerFilesCutShortAreWrittenAgain) {
  const std::string whole = "placed at start-up\r\n";
  struct Case {
    int number;
    JournalRecord::State state;
    std::map<std::string, std::string> left;  // extension -> bytes
    bool status;                              // a whole status expected
    std::string response;                     // "" (none), "whole" or "negative"
  };
  const Case cases[] = {
      {31, JournalRecord::kPlacing, {{"tmp", "placed"}}, false, "whole"},
      {32, JournalRecord::kPlacing, {{"rsp", ""}, {"sta", ""}}, true, "whole"},
      {33, JournalRecord::kPlacing, {{"rsp", whole}}, false, "whole"},
      {35, JournalRecord::kPlacing, {{"rsp", std::string(7, '\0')}}, false, "whole"},
      {34, JournalRecord::kAcknowledged, {{"sta", "000-000 = A"}}, true, "negative"},
      // The status never renamed: whole, or cut, under "<n>.tmp".
      {21, JournalRecord::kAcknowledged, {{"tmp", StatusText(21, 8)}}, true, "negative"},
      {23, JournalRecord::kAcknowledged, {{"tmp", ""}}, true, "negative"},
      // "<n>.tmp" holds other bytes (the response, begun): no status of ours.
      {22, JournalRecord::kAcknowledged, {{"tmp", "000-000 = CHQ\r\n"}}, false, "negative"},
      // A status placed with bytes not ours is left alone.
      {24, JournalRecord::kAcknowledged, {{"sta", "someone else's"}}, false, "negative"},
  };
  for (const Case& c : cases) {
    for (const auto& [extension, bytes] : c.left) {
      testing::WriteFile(Name(c.number, extension.c_str()), bytes);
    }
    Placing(c.number, Name(c.number, "tmp"), c.state);
  }
  const auto whole_before = fs::last_write_time(Name(33, "rsp"));

  RecoverInterruptedRequests(*journal_, *config_);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_FALSE(testing::Exists(Name(c.number, "tmp")));
    if (c.status) {
      EXPECT_EQ(testing::ReadFile(Name(c.number, "sta")), StatusText(c.number, 8));
    } else if (c.left.count("sta")) {
      EXPECT_EQ(testing::ReadFile(Name(c.number, "sta")), c.left.at("sta"));
    } else {
      EXPECT_FALSE(testing::Exists(Name(c.number, "sta")));
    }
    if (c.response == "whole") {
      EXPECT_EQ(testing::ReadFile(Name(c.number, "rsp")), whole);
    } else {
      EXPECT_NE(testing::ReadFile(Name(c.number, "rsp")).find("009-000 = 85\r\n"),
                std::string::npos);
    }
  }
  EXPECT_EQ(fs::last_write_time(Name(33, "rsp")), whole_before);
  EXPECT_TRUE(journal_->Records().empty());
}

// A claim alone after a power cut (its later records lost with the answer
// files' bytes): the request file tells what the status file holds.
TEST_F(InterruptedRequestsTest, ClaimAloneRewritesItsStatusFromTheRequestFile) {
  Reopen(std::string("another-boot"));
  Claim(41, "log", "CHQ");
  testing::WriteFile(Name(41, "sta"), "");
  Claim(42, "log", "ATV");
  testing::WriteFile(Name(42, "sta"), std::string(5, '\0'));
  Reopen(std::nullopt);

  RecoverInterruptedRequests(*journal_, *config_);

  EXPECT_EQ(testing::ReadFile(Name(41, "sta")), StatusText(41, 8));
  EXPECT_EQ(testing::ReadFile(Name(41, "rsp")), NegativeOf("00000041"));
  EXPECT_EQ(testing::ReadFile(Name(42, "sta")), StatusText(42, 8));
  EXPECT_FALSE(testing::Exists(Name(42, "rsp")));
  EXPECT_TRUE(journal_->Records().empty());
}

// The journal of an earlier version named the file being placed by device
// and inode; after a remount (another device number) the file is found by
// its name and told by its bytes all the same.
TEST_F(InterruptedRequestsTest, RecordOfAnotherDeviceIsRecoveredByName) {
  const auto fnv = Fnv;
  journal_.reset();
  const std::string response = "000-000 = CHQ\r\n009-000 = 00\r\n999-999 = \r\n";
  std::string text = "state=3\nrequest=" + in_ +
                     "00000051.log\nnumber=51\nwidth=8\ncode=14\nechoed=\n"
                     "response=000-000 = CHQ%0D%0A009-000 = 00%0D%0A999-999 = %0D%0A\n"
                     "placing=" +
                     Name(51, "tmp") + "\nfile=999999:888888\n";
  char sum[32];
  std::snprintf(sum, sizeof sum, "sum=%08x\n", fnv(text));
  const std::string payload = "P 20261216101010123-77-1\n" + text + sum;
  char head[32];
  std::snprintf(head, sizeof head, "E%08zx%08x\n", payload.size(), fnv(payload));
  testing::WriteFile(temp_ / "zemb-journal/journal",
                     "zemb-journal 2\n" + std::string(head) + payload);
  testing::WriteFile(in_ + "00000051.log", "request");
  testing::WriteFile(Name(51, "tmp"), response);  // approved, not yet renamed

  journal_ = RequestJournal::OpenBeside(temp_ / "zemb.ini");
  ASSERT_NE(journal_, nullptr);
  ASSERT_EQ(journal_->Records().size(), 1u);
  RecoverInterruptedRequests(*journal_, *config_);

  EXPECT_EQ(testing::ReadFile(Name(51, "rsp")), response);
  EXPECT_FALSE(testing::Exists(Name(51, "tmp")));
  EXPECT_TRUE(journal_->Records().empty());
  const std::vector<std::string> lines = window_.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kUnknown), 0);
}

}  // namespace
}  // namespace zemb
