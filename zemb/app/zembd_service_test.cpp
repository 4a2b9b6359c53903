// zembd as a service runs it: readiness and counts for the service manager,
// the status file read by zemb-status, reload on SIGHUP, the settings check
// and the start-up diagnostics. The real programs of this build, each in a
// temporary working directory with its own runtime directory.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/notify_listener.h"
#include "testing/program_paths.h"
#include "testing/run_program.h"
#include "testing/test_support.h"
#include "testing/zembd_fixture.h"

namespace zemb {
namespace {

using testing::ChildProcess;
using testing::HostSimulator;
using testing::ProgramPathOf;

// zembd waits 2 s before it starts; every bound leaves it several times that.
constexpr double kStartSeconds = 20;

class ZembdServiceTest : public testing::ZembdFixture {
 protected:
  void SetUp() override {
    ZembdFixture::SetUp();
    for (const char* program : {"zemb-pos", "zemb-status"}) {
      ASSERT_FALSE(testing::BinaryPath(program).empty()) << program << " was not built";
    }
  }

  // One approved card request through zemb-pos.
  testing::ProgramRun SendCardRequest(int number) {
    return testing::RunProgram({ProgramPathOf("zemb-pos"), "--in", dir_ / "in", "--out",
                                dir_ / "out", "--timeout", "20", "000-000=CRT",
                                "001-000=" + std::to_string(number), "003-000=001500", "011-000=31",
                                "098-000=4111111111111111=2712", "383-000=0", "999-999="});
  }

  testing::ProgramRun Status(std::vector<std::string> args) {
    args.insert(args.begin(), ProgramPathOf("zemb-status"));
    testing::RunOptions options;
    options.set = {{"XDG_RUNTIME_DIR", dir_ / "run"}};
    options.unset = {"RUNTIME_DIRECTORY"};
    options.cwd = dir_.path();
    return testing::RunProgram(args, options);
  }
};

TEST_F(ZembdServiceTest, TellsTheServiceManagerWhenReadyAndTheCountsEverySecond) {
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());
  testing::NotifyListener manager(dir_ / "notify");
  ASSERT_TRUE(manager.bound());

  std::unique_ptr<ChildProcess> zembd =
      StartZembd("zembd.out", {{"NOTIFY_SOCKET", dir_ / "notify"}});
  // STATUS= lines may come first; READY=1 once the settings are loaded.
  std::string datagram;
  for (int i = 0; i < 30 && datagram.find("READY=1") == std::string::npos; ++i) {
    datagram = manager.Receive(kStartSeconds);
  }
  EXPECT_EQ(datagram, "READY=1\nSTATUS=serving") << zembd->Output();

  testing::ProgramRun pos = SendCardRequest(1);
  ASSERT_EQ(pos.exit_code, 0) << pos.err << zembd->Output();
  bool counted = false;
  for (int i = 0; i < 10 && !counted; ++i) {
    datagram = manager.Receive(5);
    counted = datagram.rfind(
                  "STATUS=1 claimed, 1 approved, 0 declined, 0 negative, 0 in flight of 256; "
                  "answer p50 ",
                  0) == 0;
  }
  EXPECT_TRUE(counted) << datagram;

  // A stop is announced before the server drains and ends.
  zembd->Signal(SIGTERM);
  bool stopping = false;
  for (int i = 0; i < 10 && !stopping; ++i) stopping = manager.Receive(5) == "STOPPING=1";
  EXPECT_TRUE(stopping);
  EXPECT_TRUE(zembd->WaitExit(5)) << zembd->Output();
}

TEST_F(ZembdServiceTest, ZembStatusReadsTheCountersOfARunningServer) {
  HostSimulator approving(hostsim_, dir_.path());
  ASSERT_GT(approving.port(), 0) << approving.process().Output();
  WriteSettings(approving.port());
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << zembd->Output();

  ASSERT_EQ(SendCardRequest(1).exit_code, 0) << zembd->Output();
  testing::ProgramRun bad = testing::RunProgram(
      {ProgramPathOf("zemb-pos"), "--in", dir_ / "in", "--out", dir_ / "out", "--timeout", "20",
       "000-000=CRT", "001-000=2", "011-000=99", "383-000=0", "999-999="});
  // Negative: there is no transaction 99 (its answer carries no 009).
  ASSERT_NE(bad.out.find("030-000 = *ZEMB* Campo [011-000 = 99] invalido"), std::string::npos)
      << bad.out << bad.err;

  testing::ProgramRun status;
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        status = Status({"--json"});
        // Both requests ended: their answer files flushed, their records ended.
        return status.out.find("\"claimed\":2,\"approved\":1,") != std::string::npos &&
               status.out.find("\"in_flight\":0,") != std::string::npos;
      },
      10))
      << status.out << status.err;
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(status.out.find("\"file\":\"" + (dir_ / "run/zembd.status") + "\",\"running\":true"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("\"negative\":{\"validation\":1,\"establishment\":0,\"connect\":0,"),
            std::string::npos)
      << status.out;
  EXPECT_NE(status.out.find("\"in_flight\":0,\"bound\":256,\"waiting\":0,\"latency_ms\":{"
                            "\"window_s\":300,\"samples\":2,"),
            std::string::npos)
      << status.out;
  // Each answered request flushed its journal record twice (its claim before
  // the claiming rename, its response being placed), the bytes of its two
  // answer files and the output directory once; the start-up's compaction
  // flushed the journal and its directory.
  unsigned long long files = 0;
  unsigned long long directories = 0;
  const size_t flushes = status.out.find("\"flushes\":{");
  ASSERT_NE(flushes, std::string::npos) << status.out;
  ASSERT_EQ(std::sscanf(status.out.c_str() + flushes,
                        "\"flushes\":{\"files\":%llu,\"directories\":%llu}", &files, &directories),
            2)
      << status.out;
  EXPECT_EQ(files, 1u + 2 * (2 + 2)) << status.out;
  EXPECT_EQ(directories, 1u + 2) << status.out;

  testing::ProgramRun table = Status({});
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("  requests claimed                        2\n"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("    validation                            1\n"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("  bound on requests in flight           256\n"), std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("  flushes of files                        9\n"), std::string::npos)
      << table.out;

  // Once the server has gone, its last counts are shown as such.
  zembd->Signal(SIGTERM);
  ASSERT_TRUE(zembd->WaitExit(5));
  testing::ProgramRun ended = Status({});
  EXPECT_EQ(ended.exit_code, 3);
  EXPECT_NE(ended.out.find("ENDED"), std::string::npos) << ended.out;

  std::filesystem::remove(dir_ / "run/zembd.status");
  testing::ProgramRun none = Status({"--file", dir_ / "run/zembd.status"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("zemb-status: no status file"), std::string::npos) << none.err;
}

TEST_F(ZembdServiceTest, SighupReloadsTheSettingsAtOnce) {
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.check_seconds = 3600});
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << zembd->Output();
  ASSERT_EQ(SendCardRequest(1).exit_code, 0) << zembd->Output();

  // An hour may pass before the next look, unless the operator asks for it.
  // Settings without hosts are refused: the server goes on with those in
  // use.
  WriteSettings(0, {.check_seconds = 3600});
  zembd->Signal(SIGHUP);
  EXPECT_TRUE(
      zembd->WaitForOutput("*** ./zemb.ini: no host address: no url, url1, url2 or url3 "
                           "of 2 or more characters in [End0] to [End2]; mantidas as "
                           "configura\xC3\xA7\xC3\xB5"
                           "es em uso",
                           5))
      << zembd->Output();
  EXPECT_EQ(SendCardRequest(2).exit_code, 0) << zembd->Output();
  EXPECT_EQ(zembd->Output().find("Nenhuma 'url'"), std::string::npos) << zembd->Output();
}

TEST_F(ZembdServiceTest, SettingsCheckReportsAndFailsLikeTheServerWouldRead) {
  testing::RunOptions options;
  options.cwd = dir_.path();
  testing::ProgramRun none = testing::RunProgram({ProgramPathOf("zembd"), "--check"}, options);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "no settings file: " + (dir_ / "zemb.ini") +
                          " does not exist\nzembd: settings check failed: 1 problem\n");

  WriteSettings(6000);
  testing::ProgramRun sound = testing::RunProgram({ProgramPathOf("zembd"), "--check"}, options);
  EXPECT_EQ(sound.exit_code, 0) << sound.out;
  EXPECT_EQ(sound.out, "settings file " + (dir_ / "zemb.ini") + "\nzembd: settings check passed\n");
  EXPECT_EQ(sound.err, "");

  // Only the card groups: the cheque transactions' groups are warned of, and
  // the check still passes.
  testing::WriteFile(
      dir_ / "zemb.ini",
      "[End2]\r\nurl=127.0.0.1\r\nPort=6000\r\n[PEstab]\r\npar2=" + (dir_ / "est.bin") + "\r\n");
  testing::ProgramRun card_only = testing::RunProgram({ProgramPathOf("zembd"), "--check"}, options);
  EXPECT_EQ(card_only.exit_code, 0) << card_only.out;
  EXPECT_NE(card_only.out.find("warning: " + (dir_ / "zemb.ini") +
                               ": no host address in [End1]: requests of transaction 20 get"),
            std::string::npos)
      << card_only.out;
  EXPECT_NE(card_only.out.find("\nzembd: settings check passed, 4 warnings\n"), std::string::npos)
      << card_only.out;

  // Values the server would refuse: one problem each.
  WriteSettings(6000, {.check_seconds = -1});
  testing::ProgramRun period = testing::RunProgram({ProgramPathOf("zembd"), "--check"}, options);
  EXPECT_EQ(period.exit_code, 1);
  EXPECT_NE(period.out.find(dir_ / "zemb.ini" +
                            ":2: [Tempos] TOutIni = \"-1\" is out of range (0 to 86400 seconds)"),
            std::string::npos)
      << period.out;
  EXPECT_NE(period.out.find("\nzembd: settings check failed: 1 problem\n"), std::string::npos)
      << period.out;
  WriteSettings(70000);
  testing::ProgramRun port = testing::RunProgram({ProgramPathOf("zembd"), "--check"}, options);
  EXPECT_EQ(port.exit_code, 1);
  EXPECT_NE(port.out.find("[End2] Port = \"70000\" is not a TCP port (1 to 65535)"),
            std::string::npos)
      << port.out;
  EXPECT_NE(port.out.find("\nzembd: settings check failed: 3 problems\n"), std::string::npos)
      << port.out;

  testing::WriteFile(dir_ / "zemb.ini", "\xEF\xBB\xBF[Diretorios]\r\nEntrada=nowhere\r\n");
  testing::ProgramRun broken = testing::RunProgram({ProgramPathOf("zembd"), "--check"}, options);
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.out.find(dir_ / "zemb.ini" + ":1: byte-order mark"), std::string::npos)
      << broken.out;
  EXPECT_NE(broken.out.find("no host address"), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find("zembd: settings check failed: 4 problems\n"), std::string::npos)
      << broken.out;
  // Nothing written, nothing logged.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "log"));
  EXPECT_FALSE(testing::Exists(dir_ / "run/zemb.lock"));
}

TEST_F(ZembdServiceTest, StartUpDiagnosticsNameTheSettingsFileAndTheLockHolder) {
  // No settings file: said on standard error at once, then the server goes
  // its specified way.
  std::unique_ptr<ChildProcess> lonely = StartZembd("lonely.out");
  ASSERT_TRUE(lonely->WaitForOutput("zembd: no settings file " + (dir_ / "zemb.ini") +
                                        " (looked for in the working directory " + dir_.path() +
                                        ")",
                                    5))
      << lonely->Output();

  // A second server names the lock and its holder.
  testing::RunOptions options;
  options.cwd = dir_.path();
  options.set = {{"XDG_RUNTIME_DIR", dir_ / "run"}};
  testing::ProgramRun second = testing::RunProgram({ProgramPathOf("zembd")}, options);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "zembd: another server holds the lock " + (dir_ / "run/zemb.lock") +
                            " (process " + std::to_string(lonely->pid()) + "); this one ends\n");
}

}  // namespace
}  // namespace zemb
