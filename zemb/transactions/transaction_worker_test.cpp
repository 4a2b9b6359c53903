#include "zemb/transactions/transaction_worker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/core/claimed_request.h"
#include "zemb/core/requests_in_flight.h"
#include "zemb/core/server_config.h"
#include "zemb/transactions/answer_backlog.h"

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
    TransactionWorker(
        std::make_unique<WorkerSlot>(std::move(stream), config_, InFlightRequest::Adopt(path)));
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

}  // namespace
}  // namespace zemb
