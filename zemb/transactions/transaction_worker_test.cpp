#include "zemb/transactions/transaction_worker.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/no_descriptor_left.h"
#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/core/claimed_request.h"
#include "zemb/core/request_journal.h"
#include "zemb/core/requests_in_flight.h"
#include "zemb/core/server_config.h"
#include "zemb/transactions/answer_backlog.h"
#include "zemb/transactions/answer_writer.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;

class TransactionWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(in_);
    testing::WriteFile(temp_ / "zemb.ini", "[Diretorios]\nEntrada=" + temp_ / "in" +
                                               "\nSaida=" + temp_ / "out" +
                                               "\n[Deleta]\nLog=1\n[End0]\nurl=127.0.0.1\n"
                                               "[PEstab]\npar0=/etc/estab0\n");
    config_ = std::make_shared<ServerConfig>(temp_ / "zemb.ini");
    LoadConfig(*config_);
  }

  // Runs the worker on the claimed request file `path`, without a journal.
  void Work(const std::string& path) {
    RequestsInFlight::Add(path);
    platform::UniqueFile stream = OpenClaimedRequest(path);
    ASSERT_TRUE(stream);
    TransactionWorker(std::make_unique<WorkerSlot>(std::move(stream), config_->Current(),
                                                   InFlightRequest::Adopt(path)));
  }

  testing::TempDir temp_;
  // As the settings give them, ending with the separator.
  const std::string in_ = temp_ / "in" + testing::kSeparator;
  const std::string out_ = temp_ / "out" + testing::kSeparator;
  std::shared_ptr<ServerConfig> config_;
  testing::WindowLines window_;
};

// A request given back because its status file could not be written waits
// the first delay again once its status is in place, whether the status is
// its whole answer or not.
TEST_F(TransactionWorkerTest, StatusInPlaceEndsTheLongerGiveBackDelay) {
  struct Case {
    const char* number;
    const char* request;
  };
  const Case cases[] = {
      {"00000001", "000-000 = ATV\r\n001-000 = 1\r\n002-000 = X\r\n999-999 = \r\n"},
      {"00000002", "000-000 = CRT\r\n001-000 = 2\r\n002-000 = X\r\n999-999 = \r\n"},
  };
  // No output directory: no status, so each request is given back.
  for (const Case& c : cases) {
    const std::string path = in_ + c.number + ".log";
    testing::WriteFile(path, c.request);
    Work(path);
    EXPECT_EQ(AnswerBacklog::NextGiveBackDelay(path), 2 * AnswerBacklog::kFirstDelayMs) << c.number;
  }
  ASSERT_TRUE(testing::WaitFor([&] { return AnswerBacklog::RetryDue(*config_) == 0; }, 10));

  fs::create_directory(out_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    const std::string path = in_ + c.number + ".log";
    fs::rename(in_ + c.number + ".ENV", path);
    Work(path);
    EXPECT_TRUE(testing::Exists(out_ + c.number + ".sta"));
    EXPECT_EQ(AnswerBacklog::NextGiveBackDelay(path), AnswerBacklog::kFirstDelayMs);
  }
  EXPECT_EQ(AnswerBacklog::size(), 0u);
}

// With no descriptor left before the host, nothing is answered negatively:
// the request goes back to be claimed again, and the log names the cause.
TEST_F(TransactionWorkerTest, NoDescriptorLeftGivesTheRequestBack) {
  const std::string text =
      "000-000 = CRT\r\n001-000 = 3\r\n011-000 = 31\r\n383-000 = 0\r\n999-999 = \r\n";
  // The same way once with descriptors (no output directory: given back),
  // so that a sanitizer's first checks of each type find descriptors.
  const std::string first = in_ + "00000004.log";
  testing::WriteFile(first, text);
  Work(first);
  ASSERT_TRUE(testing::WaitFor([&] { return AnswerBacklog::RetryDue(*config_) == 0; }, 10));
  window_.Clear();

  fs::create_directory(out_);
  const std::string path = in_ + "00000003.log";
  testing::WriteFile(path, text);
  RequestsInFlight::Add(path);
  // The request open on a descriptor above the limit to come, so that
  // closing it frees none below.
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(opened, 0);
  const int high = ::fcntl(opened, F_DUPFD_CLOEXEC, 900);
  ::close(opened);
  platform::UniqueFile stream(::fdopen(high, "r"));
  ASSERT_TRUE(stream);
  {
    testing::NoDescriptorLeft exhausted;
    ASSERT_TRUE(exhausted.active());
    TransactionWorker(std::make_unique<WorkerSlot>(std::move(stream), config_->Current(),
                                                   InFlightRequest::Adopt(path)));
  }
  EXPECT_FALSE(testing::Exists(out_ + "00000003.sta"));
  EXPECT_FALSE(testing::Exists(out_ + "00000003.rsp"));
  bool named = false;
  for (const std::string& line : window_.lines()) {
    named |= line.find("limite de arquivos abertos do processo") != std::string::npos;
  }
  EXPECT_TRUE(named) << ::testing::PrintToString(window_.lines());
  ASSERT_TRUE(testing::WaitFor([&] { return AnswerBacklog::RetryDue(*config_) == 0; }, 10));
  EXPECT_TRUE(testing::Exists(in_ + "00000003.ENV"));
}

// A note of the acknowledgement that cannot be written abandons the status
// file, and the request goes back unsent: its record stays a claim alone,
// which after a kill would give it back again.
TEST_F(TransactionWorkerTest, AcknowledgementNotWrittenGivesTheRequestBack) {
  fs::create_directory(out_);
  std::unique_ptr<RequestJournal> journal = RequestJournal::OpenBeside(temp_ / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  const std::string path = in_ + "00000031.log";
  testing::WriteFile(path,
                     "000-000 = CRT\r\n001-000 = 31\r\n003-000 = 1\r\n011-000 = 31\r\n"
                     "383-000 = 0\r\n999-999 = \r\n");
  std::string id;
  ASSERT_TRUE(journal->Begin(path, id));
  RequestsInFlight::Add(path);
  platform::UniqueFile stream = OpenClaimedRequest(path);
  ASSERT_TRUE(stream);
  auto slot = std::make_unique<WorkerSlot>(std::move(stream), config_->Current(),
                                           InFlightRequest::Adopt(path));
  slot->journal = journal.get();
  slot->journal_id = id;
  {
    // No file may grow beyond the journal's size now: the status file (a
    // few bytes) is written, the journal's next record is not.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = journal->size();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    TransactionWorker(std::move(slot));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
  }
  EXPECT_FALSE(testing::Exists(out_ + "00000031.sta"));
  EXPECT_FALSE(testing::Exists(out_ + "00000031.tmp"));
  EXPECT_FALSE(testing::Exists(out_ + "00000031.rsp"));
  const auto records = journal->Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.front().second.state, JournalRecord::kClaimed);
  ASSERT_TRUE(testing::WaitFor([&] { return AnswerBacklog::RetryDue(*config_) == 0; }, 10));
  EXPECT_TRUE(testing::Exists(in_ + "00000031.ENV"));
  EXPECT_TRUE(journal->Records().empty());
}

#ifdef __GLIBC__
// A stream that yields `bytes` and then fails with EIO.
platform::UniqueFile FailingStream(std::string& bytes) {
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
    auto* left = static_cast<std::string*>(cookie);
    if (left->empty()) {
      errno = EIO;
      return -1;
    }
    const size_t n = std::min(size, left->size());
    std::memcpy(buffer, left->data(), n);
    left->erase(0, n);
    return static_cast<ssize_t>(n);
  };
  return platform::UniqueFile(fopencookie(&bytes, "r", io));
}

// A request whose reading fails is read again from its file at the slot's
// pace: answered as ever once it reads, and negatively with the cause once
// the limit passes, under its field 001 or else its file's number. The
// cause is logged once, and its end once.
TEST_F(TransactionWorkerTest, RequestReadAgainUntilItReadsOrTheLimitPasses) {
  fs::create_directory(out_);
  struct Case {
    const char* name;
    const char* file;      // the claimed file
    std::string before;    // what the first reading gets before failing
    const char* content;   // the file, read again ("" none)
    const char* number;    // the answer files' number
    const char* response;  // "" none
  };
  const Case cases[] = {
      {"reads at the second try", "00000021.log", "000-000 = ATV\r\n",
       "000-000 = ATV\r\n001-000 = 21\r\n002-000 = X\r\n999-999 = \r\n", "00000021", ""},
      {"never, its number unread", "00000022.log", "000-000 = CRT\r\n00", "", "00000022",
       "000-000 = ???\r\n001-000 = 00000022\r\n030-000 = *ZEMB* Erro ao ler o pedido: "
       "arquivo n\xE3o existe\r\n999-999 = \r\n"},
      {"never, its number read", "00000023.log", "000-000 = CRT\r\n001-000 = 24\r\n", "",
       "00000024",
       "000-000 = ???\r\n001-000 = 00000024\r\n030-000 = *ZEMB* Erro ao ler o pedido: "
       "arquivo n\xE3o existe\r\n999-999 = \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    window_.Clear();
    const std::string path = in_ + c.file;
    if (*c.content != '\0') testing::WriteFile(path, c.content);
    RequestsInFlight::Add(path);
    std::string first = c.before;
    auto slot = std::make_unique<WorkerSlot>(FailingStream(first), config_->Current(),
                                             InFlightRequest::Adopt(path));
    slot->reread_interval_ms = 10;
    slot->reread_limit_ms = 300;
    TransactionWorker(std::move(slot));

    EXPECT_EQ(testing::ReadFile(out_ + c.number + ".sta"), StatusText(std::stoll(c.number), 8));
    if (*c.response == '\0') {
      EXPECT_FALSE(testing::Exists(out_ + c.number + ".rsp"));
    } else {
      EXPECT_EQ(testing::ReadFile(out_ + c.number + ".rsp"), c.response);
    }
    const std::vector<std::string> lines = window_.lines();
    auto count = [&](const std::string& line) {
      return std::count(lines.begin(), lines.end(), line);
    };
    EXPECT_EQ(count("*** Erro ao ler " + path + ": erro de E/S"), 1)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(count("Leitura retomada: " + path), *c.content != '\0' ? 1 : 0);
  }
  EXPECT_EQ(AnswerBacklog::size(), 0u);
}
#endif

}  // namespace
}  // namespace zemb
