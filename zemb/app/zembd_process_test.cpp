// The real zembd program, run in a temporary working directory with its own
// XDG_RUNTIME_DIR, so that its single-instance lock meets no other server.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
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

// One server per working directory, whoever runs it: a second zembd there
// under another runtime directory (another user, sudo, a desktop session)
// names the first one's process and ends.
TEST_F(ZembdTest, SecondServerInTheSameWorkingDirectoryEndsWhateverItsRuntimeDirectory) {
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());
  std::unique_ptr<ChildProcess> first = StartZembd("first.out");
  ASSERT_TRUE(first->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << first->Output();

  std::filesystem::create_directory(dir_ / "run2");
  ::chmod((dir_ / "run2").c_str(), 0700);
  testing::SpawnOptions options;
  options.cwd = dir_.path();
  options.set = {{"XDG_RUNTIME_DIR", dir_ / "run2"}};
  ChildProcess second({zembd_}, dir_ / "second.out", options);
  EXPECT_TRUE(ExitedWith(second.WaitExit(kPromptSeconds), 0));
  const std::string lock = std::filesystem::canonical(dir_.path()).string() + "/zemb.lock";
  EXPECT_EQ(second.Output(), "zembd: another server holds the lock " + lock + " (process " +
                                 std::to_string(first->pid()) + "); this one ends\n");
  // The second one touched nothing of the first: no journal rewritten, no
  // request claimed; the first still serves.
  SendRequest(dir_ / "in", 1);
  ASSERT_TRUE(
      testing::WaitFor([&] { return testing::Exists(dir_ / "out/00000001.rsp"); }, kStartSeconds))
      << first->Output();
  first->Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(first->WaitExit(kPromptSeconds), 0)) << first->Output();
}

// A runtime directory that is the working directory: one lock file is both
// locks, and the server starts.
TEST_F(ZembdTest, RuntimeDirectoryThatIsTheWorkingDirectoryServes) {
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());
  testing::SpawnOptions options;
  options.cwd = dir_.path();
  options.set = {{"XDG_RUNTIME_DIR", dir_.path()}};
  ChildProcess zembd({zembd_}, dir_ / "zembd.out", options);
  SendRequest(dir_ / "in", 1);
  ASSERT_TRUE(
      testing::WaitFor([&] { return testing::Exists(dir_ / "out/00000001.rsp"); }, kStartSeconds))
      << zembd.Output();
  zembd.Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(zembd.WaitExit(kPromptSeconds), 0)) << zembd.Output();
}

// The working directory's lock file is never opened through a link nor
// waited on: a server that finds one of these in its place refuses to start
// and writes nowhere else.
TEST_F(ZembdTest, LockFileThatIsNotARegularFileIsRefused) {
  WriteSettings(0);
  const std::string lock = dir_ / "zemb.lock";
  const std::string target = dir_ / "target";
  const std::string shown = std::filesystem::canonical(dir_.path()).string() + "/zemb.lock";
  struct Case {
    const char* what;
    std::function<void()> make;
    const char* says;
  };
  const Case cases[] = {
      {"dangling link", [&] { std::filesystem::create_symlink(target, lock); },
       "cannot open the lock file"},
      {"link to a file",
       [&] {
         testing::WriteFile(target, "kept");
         std::filesystem::create_symlink(target, lock);
       },
       "cannot open the lock file"},
      {"fifo", [&] { ::mkfifo(lock.c_str(), 0600); }, "is not a regular file"},
      {"directory", [&] { std::filesystem::create_directory(lock); }, "cannot open the lock file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(lock);
    std::filesystem::remove_all(target);
    c.make();
    std::unique_ptr<ChildProcess> zembd = StartZembd("refused.out");
    EXPECT_TRUE(ExitedWith(zembd->WaitExit(kPromptSeconds), 0)) << zembd->Output();
    EXPECT_NE(zembd->Output().find(c.says), std::string::npos) << zembd->Output();
    EXPECT_NE(zembd->Output().find(shown), std::string::npos) << zembd->Output();
    EXPECT_EQ(zembd->Output().find("Servidor ZEMB"), std::string::npos) << zembd->Output();
    if (std::filesystem::is_regular_file(target)) {
      EXPECT_EQ(testing::ReadFile(target), "kept");
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "zemb-journal"));
  }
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
