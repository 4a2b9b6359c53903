// The real zembd program, run in a temporary working directory with its own
// XDG_RUNTIME_DIR, so that its single-instance lock meets no other server.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "testing/child_process.h"
#include "testing/test_support.h"
#include "testing/zembd_fixture.h"
#include "zemb/core/request_journal.h"

namespace zemb {
namespace {

using testing::ChildProcess;
using testing::ExitedWith;
using testing::HostSimulator;
using testing::Occurrences;

// zembd waits 2 s before it starts and 10 s after a fatal error; every bound
// below leaves it several times that.
constexpr double kStartSeconds = 20;
constexpr double kFatalExitSeconds = 40;
constexpr double kPromptSeconds = 5;

class ZembdTest : public testing::ZembdFixture {
 protected:
  void WriteSettings(int port, testing::ZembdSettings settings = {}) {
    settings.sweep = true;
    ZembdFixture::WriteSettings(port, settings);
  }
};

TEST_F(ZembdTest, SettingsWithoutUrlLogTheFailureAndEndTheProgramWithStatus1) {
  WriteSettings(0);
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->running());
  std::optional<int> status = zembd->WaitExit(kFatalExitSeconds);
  const std::string output = zembd->Output();
  // A failure, for the service manager to restart it.
  EXPECT_TRUE(ExitedWith(status, 1)) << output;
  EXPECT_NE(output.find("Servidor ZEMB V00.68"), std::string::npos) << output;
  EXPECT_NE(output.find("*** Nenhuma 'url' especificada!!!"), std::string::npos) << output;
}

TEST_F(ZembdTest, SecondServerEndsAtOnceAndSigtermEndsTheFirst) {
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());

  std::unique_ptr<ChildProcess> first = StartZembd("first.out");
  ASSERT_TRUE(first->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << first->Output();

  std::unique_ptr<ChildProcess> second = StartZembd("second.out");
  EXPECT_TRUE(ExitedWith(second->WaitExit(kPromptSeconds), 0));
  EXPECT_EQ(second->Output(), "zembd: another server holds the lock " + (dir_ / "run/zemb.lock") +
                                  " (process " + std::to_string(first->pid()) +
                                  "); this one ends\n");

  // The first one still serves: a card request through the files.
  SendRequest(dir_ / "in", 1);
  const std::string answer = dir_ / "out/00000001.rsp";
  ASSERT_TRUE(testing::WaitFor([&] { return testing::Exists(answer); }, kStartSeconds))
      << first->Output();
  EXPECT_NE(testing::ReadFile(answer).find("009-000 = 00\r\n"), std::string::npos)
      << testing::ReadFile(answer);
  EXPECT_EQ(host.Requests().size(), 1u);

  first->Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(first->WaitExit(kPromptSeconds), 0)) << first->Output();
}

TEST_F(ZembdTest, RequestsInFlightAtACrashAreAnsweredOnceAfterTheRestart) {
  const std::string hold = dir_ / "hold";
  testing::WriteFile(hold, "");
  HostSimulator host(hostsim_, dir_.path(), {"--hold-file", hold});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.answer_seconds = 120});

  constexpr int kRequests = 6;
  std::unique_ptr<ChildProcess> first = StartZembd("first.out");
  ASSERT_TRUE(first->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << first->Output();
  for (int n = 1; n <= kRequests; ++n) SendRequest(dir_ / "in", n);
  // Every request acknowledged and at the host, whose answers are held.
  ASSERT_TRUE(testing::WaitFor([&] { return host.Requests().size() == kRequests; }, 30))
      << first->Output();
  for (int n = 1; n <= kRequests; ++n) {
    EXPECT_TRUE(testing::Exists(dir_ / ("out/0000000" + std::to_string(n) + ".sta")));
  }
  first->Kill();
  std::filesystem::remove(hold);
  for (int n = 1; n <= kRequests; ++n) {
    EXPECT_FALSE(testing::Exists(dir_ / ("out/0000000" + std::to_string(n) + ".rsp")));
    EXPECT_TRUE(testing::Exists(dir_ / ("in/0000000" + std::to_string(n) + ".log")));
  }

  std::unique_ptr<ChildProcess> second = StartZembd("second.out");
  for (int n = 1; n <= kRequests; ++n) {
    SCOPED_TRACE(n);
    const std::string name = "0000000" + std::to_string(n);
    const std::string answer = dir_ / ("out/" + name + ".rsp");
    ASSERT_TRUE(testing::WaitFor([&] { return testing::Exists(answer); }, kStartSeconds))
        << second->Output();
    const std::string text = testing::ReadFile(answer);
    EXPECT_EQ(text, "000-000 = CRT\r\n001-000 = " + name + "\r\n003-000 = 0015" +
                        std::to_string(n) +
                        "\r\n009-000 = 85\r\n012-000 = \r\n013-000 = \r\n022-000 = \r\n"
                        "023-000 = \r\n030-000 = *ZEMB* Pedido interrompido, resultado no "
                        "autorizador desconhecido\r\n032-000 = \r\n370-000 = \r\n999-999 = \r\n")
        << text;
    EXPECT_EQ(
        Occurrences(second->Output(), "*** Pedido interrompido: " + (dir_ / "in/") + name + ".log"),
        1u);
    EXPECT_EQ(Occurrences(first->Output() + second->Output(), name + ".rsp"), 1u);
    // Answered like any other request: its file is swept.
    EXPECT_TRUE(testing::WaitFor([&] { return !testing::Exists(dir_ / ("in/" + name + ".log")); },
                                 kPromptSeconds));
  }
  // Nothing was sent to the host again, and the journal is empty.
  EXPECT_EQ(host.Requests().size(), static_cast<size_t>(kRequests));
  std::map<std::string, JournalRecord> records;
  EXPECT_TRUE(RequestJournal::ReadOpenRecords(dir_ / "zemb-journal", records));
  EXPECT_TRUE(records.empty());

  // The server goes on as usual.
  SendRequest(dir_ / "in", 9);
  const std::string answer = dir_ / "out/00000009.rsp";
  ASSERT_TRUE(testing::WaitFor([&] { return testing::Exists(answer); }, kStartSeconds))
      << second->Output();
  EXPECT_NE(testing::ReadFile(answer).find("009-000 = 00\r\n"), std::string::npos);
  EXPECT_EQ(host.Requests().size(), static_cast<size_t>(kRequests) + 1);
}

TEST_F(ZembdTest, EmptyDirectorySettingsMeanTheWorkingDirectory) {
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.in = "", .out = ""});
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << zembd->Output();
  SendRequest(dir_.path(), 1);
  const std::string answer = dir_ / "00000001.rsp";
  ASSERT_TRUE(testing::WaitFor([&] { return testing::Exists(answer); }, kStartSeconds))
      << zembd->Output();
  EXPECT_TRUE(testing::Exists(dir_ / "00000001.sta"));
  EXPECT_NE(testing::ReadFile(answer).find("009-000 = 00\r\n"), std::string::npos);
  EXPECT_NE(zembd->Output().find("./00000001.ENV renomeado como ./00000001.log"), std::string::npos)
      << zembd->Output();
  EXPECT_FALSE(testing::Exists("/00000001.sta"));
}

}  // namespace
}  // namespace zemb
