// The real zembd and zemb-hostsim with the reads of request files failing
// (EIO, through the fault library preloaded): a request is read again until
// it reads, and a kill while claimed requests wait costs no sale.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/child_process.h"
#include "testing/fault_environment.h"
#include "testing/test_support.h"
#include "testing/zembd_fixture.h"
#include "zemb/core/request_journal.h"

namespace zemb {
namespace {

using testing::ChildProcess;
using testing::HostSimulator;
using testing::Occurrences;

constexpr double kStartSeconds = 20;
constexpr double kPromptSeconds = 5;

std::string Number(int n) {
  char number[16];
  std::snprintf(number, sizeof number, "%08d", n);
  return number;
}

class DiskFaultReadTest : public testing::ZembdFixture {
 protected:
  // zembd whose reads of request files fail while `switch_` exists.
  std::unique_ptr<ChildProcess> StartFailingReads(const std::string& output_name) {
    return StartZembd(output_name,
                      testing::FaultEnvironment(ZEMB_FAULT_PRELOAD, "read:" + (dir_ / "in") + "/*.log",
                                                switch_, dir_ / "faults.log"));
  }

  std::string Answer(int n) { return dir_ / ("out/" + Number(n) + ".rsp"); }
  std::string ReadFailure(int n) {
    return "*** Erro ao ler " + (dir_ / "in/") + Number(n) + ".log: erro de E/S";
  }

  const std::string switch_ = dir_ / "faults-on";
};

// Reads that fail for a while: the request waits, its worker reading it
// again, and is answered as the host answers once reads work. The cause is
// logged once, and its end once.
TEST_F(DiskFaultReadTest, RequestIsAnsweredOnceItsFileReads) {
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());
  testing::WriteFile(switch_, "");
  std::unique_ptr<ChildProcess> zembd = StartFailingReads("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << zembd->Output();

  SendRequest(dir_ / "in", 1);
  ASSERT_TRUE(zembd->WaitForOutput(ReadFailure(1), kStartSeconds)) << zembd->Output();
  // A few seconds of failed readings.
  ASSERT_TRUE(testing::WaitFor(
      [&] { return Occurrences(testing::ReadFile(dir_ / "faults.log"), "\n") >= 10; },
      kStartSeconds))
      << testing::ReadFile(dir_ / "faults.log");
  EXPECT_FALSE(testing::Exists(Answer(1)));
  std::filesystem::remove(switch_);

  ASSERT_TRUE(testing::WaitFor([&] { return testing::Exists(Answer(1)); }, kStartSeconds))
      << zembd->Output();
  EXPECT_NE(testing::ReadFile(Answer(1)).find("009-000 = 00\r\n"), std::string::npos)
      << testing::ReadFile(Answer(1));
  EXPECT_EQ(host.Requests().size(), 1u);
  const std::string output = zembd->Output();
  EXPECT_EQ(Occurrences(output, ReadFailure(1)), 1u) << output;
  EXPECT_EQ(Occurrences(output, "Leitura retomada: " + (dir_ / "in/") + "00000001.log"), 1u)
      << output;
  EXPECT_EQ(output.find("ignorado"), std::string::npos) << output;
}

// A kill while requests are claimed but not yet read (their reads failing):
// after the restart each of those is given back and answered as the host
// answers it, sent once; only the requests the host had are answered
// "interrupted".
TEST_F(DiskFaultReadTest, KillCostsNoSaleOfARequestNeverSent) {
  const std::string hold = dir_ / "hold";
  testing::WriteFile(hold, "");
  HostSimulator host(hostsim_, dir_.path(), {"--hold-file", hold});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.answer_seconds = 120});
  std::unique_ptr<ChildProcess> first = StartFailingReads("first.out");
  ASSERT_TRUE(first->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << first->Output();

  constexpr int kSent = 3;
  constexpr int kRequests = 8;
  for (int n = 1; n <= kSent; ++n) SendRequest(dir_ / "in", n);
  ASSERT_TRUE(testing::WaitFor([&] { return host.Requests().size() == kSent; }, kStartSeconds))
      << first->Output();
  testing::WriteFile(switch_, "");
  for (int n = kSent + 1; n <= kRequests; ++n) SendRequest(dir_ / "in", n);
  for (int n = kSent + 1; n <= kRequests; ++n) {
    ASSERT_TRUE(first->WaitForOutput(ReadFailure(n), kStartSeconds)) << first->Output();
  }
  first->Kill();
  std::filesystem::remove(switch_);
  std::filesystem::remove(hold);

  std::unique_ptr<ChildProcess> second = StartZembd("second.out");
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        for (int n = 1; n <= kRequests; ++n) {
          if (!testing::Exists(Answer(n))) return false;
        }
        return true;
      },
      kStartSeconds))
      << second->Output();
  const std::string output = second->Output();
  for (int n = 1; n <= kRequests; ++n) {
    SCOPED_TRACE(n);
    const std::string text = testing::ReadFile(Answer(n));
    const std::string interrupted =
        "*** Pedido interrompido: " + (dir_ / "in/") + Number(n) + ".log";
    if (n <= kSent) {
      EXPECT_NE(text.find("Pedido interrompido"), std::string::npos) << text;
      EXPECT_EQ(Occurrences(output, interrupted), 1u) << output;
    } else {
      EXPECT_NE(text.find("009-000 = 00\r\n"), std::string::npos) << text;
      EXPECT_EQ(Occurrences(output, interrupted), 0u) << output;
      EXPECT_EQ(Occurrences(output, "*** Pedido devolvido: " + (dir_ / "in/") + Number(n) + ".ENV"),
                1u)
          << output;
    }
  }
  // Each request reached the host once.
  EXPECT_EQ(host.Requests().size(), static_cast<size_t>(kRequests));
  EXPECT_TRUE(testing::WaitFor(
      [&] {
        std::map<std::string, JournalRecord> records;
        return RequestJournal::ReadOpenRecords(dir_ / "zemb-journal", records) && records.empty();
      },
      kPromptSeconds));
}

}  // namespace
}  // namespace zemb

