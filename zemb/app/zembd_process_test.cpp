// The real zembd program, run in a temporary working directory with its own
// XDG_RUNTIME_DIR, so that its single-instance lock meets no other server.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "testing/child_process.h"
#include "testing/establishment_fixture.h"
#include "testing/test_support.h"

namespace zemb {
namespace {

using testing::ChildProcess;
using testing::HostSimulator;

// zembd waits 2 s before it starts and 10 s after a fatal error; every bound
// below leaves it several times that.
constexpr double kStartSeconds = 20;
constexpr double kFatalExitSeconds = 40;
constexpr double kPromptSeconds = 5;

class ZembdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = testing::BinaryPath("zembd");
    if (program_.empty()) GTEST_SKIP() << "zembd not built";
    for (const char* sub : {"in", "out", "log", "run"}) {
      std::filesystem::create_directory(dir_ / sub);
    }
    ::chmod((dir_ / "run").c_str(), 0700);
    testing::WriteFile(dir_ / "est.bin", testing::EstablishmentBytes("12345678"));
  }

  // ./zemb.ini of the working directory; `port` 0 leaves out every url.
  void WriteSettings(int port) {
    std::string ini = "[Tempos]\r\nTOutIni=10\r\nTOutCnf=10\r\nTOutCnx=2\r\n"
                      "[Diretorios]\r\nEntrada=" + (dir_ / "in") + "\r\nSaida=" + (dir_ / "out") +
                      "\r\nErrlog=" + (dir_ / "log") + "\r\nTamNomeArq=8\r\n[Deleta]\r\nLog=1\r\n";
    if (port != 0) {
      for (int g = 0; g < 3; ++g) {
        ini += "[End" + std::to_string(g) + "]\r\nurl=127.0.0.1\r\nPort=" + std::to_string(port) +
               "\r\n";
      }
    }
    ini += "[PEstab]\r\npar0=" + (dir_ / "est.bin") + "\r\npar1=" + (dir_ / "est.bin") +
           "\r\npar2=" + (dir_ / "est.bin") + "\r\n";
    testing::WriteFile(dir_ / "zemb.ini", ini);
  }

  std::unique_ptr<ChildProcess> StartZembd(const std::string& output_name) {
    ChildProcess::Options options;
    options.cwd = dir_.path();
    options.env = {{"XDG_RUNTIME_DIR", dir_ / "run"}};
    return std::make_unique<ChildProcess>(std::vector<std::string>{program_},
                                          dir_ / output_name, options);
  }

  testing::TempDir dir_;
  std::string program_;
};

bool ExitedWith(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

TEST_F(ZembdTest, SettingsWithoutUrlLogTheFailureAndEndTheProgram) {
  WriteSettings(0);
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->running());
  std::optional<int> status = zembd->WaitExit(kFatalExitSeconds);
  const std::string output = zembd->Output();
  EXPECT_TRUE(ExitedWith(status, 0)) << output;
  EXPECT_NE(output.find("Servidor ZEMB V00.68"), std::string::npos) << output;
  EXPECT_NE(output.find("*** Nenhuma 'url' especificada!!!"), std::string::npos) << output;
}

TEST_F(ZembdTest, SecondServerEndsAtOnceAndSigtermEndsTheFirst) {
  const std::string hostsim = testing::BinaryPath("zemb-hostsim");
  if (hostsim.empty()) GTEST_SKIP() << "zemb-hostsim not built";
  HostSimulator host(hostsim, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());

  std::unique_ptr<ChildProcess> first = StartZembd("first.out");
  ASSERT_TRUE(first->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << first->Output();

  std::unique_ptr<ChildProcess> second = StartZembd("second.out");
  EXPECT_TRUE(ExitedWith(second->WaitExit(kPromptSeconds), 0));
  EXPECT_EQ(second->Output(), "");

  // The first one still serves: a card request through the files.
  testing::WriteFile(dir_ / "in/00000001.tmp",
                     "000-000 = CRT\r\n001-000 = 1\r\n003-000 = 001500\r\n011-000 = 31\r\n"
                     "098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n999-999 = \r\n");
  std::filesystem::rename(dir_ / "in/00000001.tmp", dir_ / "in/00000001.ENV");
  const std::string answer = dir_ / "out/00000001.rsp";
  ASSERT_TRUE(testing::WaitFor([&] { return testing::Exists(answer); }, kStartSeconds))
      << first->Output();
  EXPECT_NE(testing::ReadFile(answer).find("009-000 = 00\r\n"), std::string::npos)
      << testing::ReadFile(answer);
  EXPECT_EQ(host.Requests().size(), 1u);

  first->Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(first->WaitExit(kPromptSeconds), 0)) << first->Output();
}

}  // namespace
}  // namespace zemb
