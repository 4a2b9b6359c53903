#include "zemb/transactions/interrupted_requests.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/server_config.h"
#include "zemb/platform/file_writing.h"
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

  void Placing(int n, const std::string& temporary, unsigned long long device,
               unsigned long long inode, JournalRecord::State state = JournalRecord::kPlacing) {
    JournalRecord record = RecordOf(state, n);
    record.response = "placed at start-up\r\n";
    record.placing_path = temporary;
    record.placing_device = device;
    record.placing_inode = inode;
    Store(record);
    testing::WriteFile(record.request_path, "request");
  }

  testing::TempDir temp_;
  const std::string in_ = temp_ / "in" + testing::kSeparator;
  const std::string out_ = temp_ / "out" + testing::kSeparator;
  std::unique_ptr<ServerConfig> config_;
  std::unique_ptr<RequestJournal> journal_;
  testing::WindowLines window_;
};

TEST_F(InterruptedRequestsTest, EveryRecordIsSettledOnce) {
  const std::string unknown = "*ZEMB* Pedido interrompido, resultado no autorizador desconhecido";
  const std::string negative =
      "000-000 = CHQ\r\n001-000 = %s\r\n003-000 = 123456789012345\r\n"
      "009-000 = 85\r\n012-000 = \r\n013-000 = \r\n022-000 = \r\n"
      "023-000 = \r\n030-000 = " +
      unknown +
      "\r\n032-000 = \r\n"
      "370-000 = \r\n999-999 = \r\n";
  auto negative_of = [&](const std::string& number) {
    std::string text = negative;
    text.replace(text.find("%s"), 2, number);
    return text;
  };
  Record(JournalRecord::kClaimed, 1, true);   // never acknowledged: back to .ENV
  Record(JournalRecord::kClaimed, 2, false);  // claim never happened
  testing::WriteFile(in_ + "00000002.ENV", "request 00000002");
  Record(JournalRecord::kClaimed, 10, false);      // its file gone before the host: said so
  Record(JournalRecord::kAcknowledged, 3, true);   // the host may have it
  Record(JournalRecord::kAcknowledged, 4, false);  // its request file is gone
  Record(JournalRecord::kAcknowledged, 5, true);   // answered just before the stop
  testing::WriteFile(out_ + "00000005.rsp", "the real answer");
  Record(JournalRecord::kAnswered, 6, true, "kept answer\r\n");
  testing::WriteFile(in_ + "00000007.ENV", "newer request");
  Record(JournalRecord::kClaimed, 7, true);  // a newer one took its name

  // Being renamed into place: not yet (its file is still there), and done
  // (gone: the point of sale took it away already).
  testing::WriteFile(out_ + "00000008.tmp", "placed at start-up\r\n");
  struct stat st;
  ASSERT_EQ(::stat((out_ + "00000008.tmp").c_str(), &st), 0);
  Placing(8, out_ + "00000008.tmp", st.st_dev, st.st_ino);
  Placing(9, out_ + "00000009.tmp", st.st_dev, st.st_ino);

  RecoverInterruptedRequests(*journal_, *config_);

  EXPECT_EQ(testing::ReadFile(in_ + "00000001.ENV"), "request 00000001");
  EXPECT_FALSE(testing::Exists(out_ + "00000001.rsp"));
  EXPECT_FALSE(testing::Exists(out_ + "00000002.rsp"));
  EXPECT_EQ(testing::ReadFile(out_ + "00000003.rsp"), negative_of("00000003"));
  EXPECT_EQ(testing::ReadFile(out_ + "00000004.rsp"), negative_of("00000004"));
  EXPECT_EQ(testing::ReadFile(out_ + "00000005.rsp"), "the real answer");
  EXPECT_EQ(testing::ReadFile(out_ + "00000006.rsp"), "kept answer\r\n");
  EXPECT_EQ(testing::ReadFile(in_ + "00000007.ENV"), "newer request");
  EXPECT_FALSE(testing::Exists(out_ + "00000007.rsp"));
  EXPECT_EQ(testing::ReadFile(out_ + "00000008.rsp"), "placed at start-up\r\n");
  EXPECT_FALSE(testing::Exists(out_ + "00000008.tmp"));
  EXPECT_FALSE(testing::Exists(out_ + "00000009.rsp"));

  // Answered requests are swept; the journal is empty; nothing is pending.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(in_)) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"00000001.ENV", "00000002.ENV", "00000007.ENV"}));
  EXPECT_TRUE(journal_->Records().empty());
  EXPECT_EQ(AnswerBacklog::size(), 0u);

  const std::vector<std::string> lines = window_.lines();
  auto count = [&](const std::string& text) {
    return std::count(lines.begin(), lines.end(), text);
  };
  EXPECT_EQ(count("*** Pedido devolvido: " + in_ + "00000001.ENV"), 1);
  EXPECT_EQ(count("*** Pedido interrompido: " + in_ + "00000003.log"), 1);
  EXPECT_EQ(count("*** Pedido interrompido: " + in_ + "00000004.log"), 1);
  EXPECT_EQ(count(unknown), 2);
  EXPECT_EQ(count("*** Pedido abandonado: " + in_ + "00000007.log"), 1);
  EXPECT_EQ(
      count("*** Pedido abandonado: " + in_ + "00000010.log (arquivo n\xE3o existe; sem resposta)"),
      1);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("00000002"), std::string::npos) << line;
  }
}

// A status-only request is answered by its status: not yet in place (its
// temporary file is still there) it is given back; in place, it is done.
TEST_F(InterruptedRequestsTest, StatusOnlyRequestBeingPlaced) {
  testing::WriteFile(out_ + "00000011.tmp", "status not yet placed\r\n");
  struct stat st;
  ASSERT_EQ(::stat((out_ + "00000011.tmp").c_str(), &st), 0);
  Placing(11, out_ + "00000011.tmp", st.st_dev, st.st_ino, JournalRecord::kPlacingStatus);
  Placing(12, out_ + "00000012.tmp", st.st_dev, st.st_ino, JournalRecord::kPlacingStatus);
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

// An acknowledged request whose status was still being renamed at the crash
// gets its status in place and then its negative answer; a "<n>.tmp" that
// holds something else (a later file on the same inode) is not taken for it.
TEST_F(InterruptedRequestsTest, AcknowledgedRequestWhoseStatusWasBeingPlaced) {
  struct Case {
    int number;
    std::string temporary_text;
    bool status_placed;
  };
  const Case cases[] = {
      {21, "000-000 = ATV\r\n001-000 = 00000021\r\n999-999 = \r\n", true},
      {22, "000-000 = CHQ\r\n001-000 = 00000022\r\n999-999 = \r\n", false},
  };
  for (const Case& c : cases) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d", c.number);
    const std::string temporary = out_ + name + ".tmp";
    testing::WriteFile(temporary, c.temporary_text);
    struct stat st;
    ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
    Placing(c.number, temporary, st.st_dev, st.st_ino, JournalRecord::kAcknowledged);
  }

  RecoverInterruptedRequests(*journal_, *config_);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    char name[16];
    std::snprintf(name, sizeof name, "%08d", c.number);
    const std::string status = out_ + name + ".sta";
    if (c.status_placed) {
      EXPECT_EQ(testing::ReadFile(status), c.temporary_text);
    } else {
      EXPECT_FALSE(testing::Exists(status));
    }
    EXPECT_NE(testing::ReadFile(out_ + name + ".rsp").find("009-000 = 85\r\n"), std::string::npos);
  }
  EXPECT_TRUE(journal_->Records().empty());
}

// Answer files are put in place without a flush of their bytes: one cut
// short by a power cut, still under its temporary name or already in place,
// is written again whole from the journal; a whole one is left as it is.
TEST_F(InterruptedRequestsTest, AnswersCutShortByAPowerCutAreWrittenAgain) {
  const std::string whole = "placed at start-up\r\n";
  const std::string status = "000-000 = ATV\r\n001-000 = 00000034\r\n999-999 = \r\n";
  struct Case {
    int number;
    const char* file;  // what the crash left, the journal naming it
    std::string bytes;
    JournalRecord::State state;
  };
  const Case cases[] = {
      {31, ".tmp", "placed", JournalRecord::kPlacing},
      {32, ".rsp", "", JournalRecord::kPlacing},
      {33, ".rsp", whole, JournalRecord::kPlacing},
      {34, ".sta", "000-000 = A", JournalRecord::kAcknowledged},
  };
  std::map<int, platform::FileId> left;
  for (const Case& c : cases) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d", c.number);
    testing::WriteFile(out_ + name + c.file, c.bytes);
    struct stat st;
    ASSERT_EQ(::stat((out_ + name + c.file).c_str(), &st), 0);
    left[c.number] = {st.st_dev, st.st_ino};
    Placing(c.number, out_ + name + ".tmp", st.st_dev, st.st_ino, c.state);
  }

  RecoverInterruptedRequests(*journal_, *config_);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    char name[16];
    std::snprintf(name, sizeof name, "%08d", c.number);
    EXPECT_FALSE(testing::Exists(out_ + name + ".tmp"));
    if (c.state == JournalRecord::kPlacing) {
      EXPECT_EQ(testing::ReadFile(out_ + name + ".rsp"), whole);
    } else {
      EXPECT_EQ(testing::ReadFile(out_ + name + ".sta"), status);
      EXPECT_NE(testing::ReadFile(out_ + name + ".rsp").find("009-000 = 85\r\n"),
                std::string::npos);
    }
  }
  // The whole response stayed the very file placed.
  EXPECT_TRUE(platform::IsFile(out_ + "00000033.rsp", left[33]));
  EXPECT_TRUE(journal_->Records().empty());
}

}  // namespace
}  // namespace zemb
