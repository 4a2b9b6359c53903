// The real zembd on a failing disk: chosen calls on its files fail with EIO
// for a while (libzemb-faults.so preloaded; a failed flush drops what it was
// to flush, as Linux may drop the dirty pages of a failed writeback). Every
// request is answered once, whole, and nothing counts as written before it
// is on the device. Linux.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "testing/child_process.h"
#include "testing/fault_environment.h"
#include "testing/test_support.h"
#include "testing/zembd_fixture.h"

namespace zemb {
namespace {

using testing::ChildProcess;
using testing::ExitedWith;
using testing::HostSimulator;
using testing::Occurrences;

constexpr double kStartSeconds = 20;
constexpr double kAnswerSeconds = 60;
constexpr int kRequests = 9;
constexpr int kFaultSeconds = 3;

std::string Name(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "%08d", n);
  return name;
}

struct FaultCase {
  const char* name;
  const char* faults;  // ZEMB_FAULTS, under the test's directory
  const char* logged;  // the line that tells the failure, once
};

class DiskFaultTest : public testing::ZembdFixture,
                      public ::testing::WithParamInterface<FaultCase> {
 protected:
  std::string Out(int n, const char* extension) const {
    return dir_ / ("out/" + Name(n) + "." + extension);
  }
  // The answer files of request `n` are whole: the status as written, the
  // response an approval (no zeros, nothing cut).
  bool AnsweredWhole(int n) const {
    const std::string status = testing::ReadFile(Out(n, "sta"));
    const std::string response = testing::ReadFile(Out(n, "rsp"));
    return status == "000-000 = ATV\r\n001-000 = " + Name(n) + "\r\n999-999 = \r\n" &&
           response.rfind("000-000 = CRT\r\n", 0) == 0 &&
           response.find("\r\n009-000 = 00\r\n") != std::string::npos &&
           response.find('\0') == std::string::npos &&
           response.size() >= 12 && response.compare(response.size() - 12, 12, "999-999 = \r\n") == 0;
  }
  std::unique_ptr<ChildProcess> StartWithFaults(const std::string& output_name,
                                                const std::string& faults) {
    return StartZembd(output_name, testing::FaultEnvironment(preload_, faults, dir_ / "faults-on",
                                                             dir_ / "faults.log"));
  }

  std::string preload_ = ZEMB_FAULT_PRELOAD;
};

// Faults on for a few seconds while requests arrive, then off: each request
// is answered once with its approval whole, the failure is logged once when
// it starts and once when it ends, and a restart finds nothing left to
// answer.
TEST_P(DiskFaultTest, EveryRequestIsAnsweredWholeOnceTheDiskRecovers) {
  const FaultCase& fault = GetParam();
  ASSERT_EQ(::access(preload_.c_str(), R_OK), 0) << preload_ << " was not built";
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());

  std::unique_ptr<ChildProcess> zembd = StartWithFaults("first.out", fault.faults);
  ASSERT_TRUE(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << zembd->Output();
  testing::WriteFile(dir_ / "faults-on", "");
  for (int n = 1; n <= kRequests; ++n) {
    SendRequest(dir_ / "in", n);
    std::this_thread::sleep_for(std::chrono::milliseconds(kFaultSeconds * 1000 / kRequests));
  }
  std::filesystem::remove(dir_ / "faults-on");
  EXPECT_FALSE(testing::ReadFile(dir_ / "faults.log").empty()) << "no call failed";

  for (int n = 1; n <= kRequests; ++n) {
    EXPECT_TRUE(testing::WaitFor([&] { return AnsweredWhole(n); }, kAnswerSeconds))
        << n << "\n"
        << testing::ReadFile(Out(n, "rsp")) << zembd->Output();
  }
  ASSERT_TRUE(testing::WaitFor(
      [&] { return zembd->Output().find(" retomada em ") != std::string::npos; },
      kAnswerSeconds))
      << zembd->Output();
  EXPECT_EQ(Occurrences(zembd->Output(), fault.logged), 1u) << zembd->Output();
  EXPECT_EQ(host.Requests().size(), static_cast<size_t>(kRequests)) << "sent twice";
  zembd->Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(zembd->WaitExit(kStartSeconds), 0)) << zembd->Output();

  // Nothing held back: the next start answers nothing again.
  std::unique_ptr<ChildProcess> second = StartZembd("second.out");
  ASSERT_TRUE(second->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << second->Output();
  EXPECT_EQ(Occurrences(second->Output(), "Pedido interrompido"), 0u) << second->Output();
  for (int n = 1; n <= kRequests; ++n) EXPECT_TRUE(AnsweredWhole(n)) << n;
  EXPECT_EQ(host.Requests().size(), static_cast<size_t>(kRequests));
  second->Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(second->WaitExit(kStartSeconds), 0)) << second->Output();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DiskFaultTest,
    ::testing::Values(
        FaultCase{"AnswerFileFlush", "fdatasync|fsync:*/out/*", "*** Erro ao gravar"},
        FaultCase{"OutputDirectoryFlush", "fdatasync|fsync:*/out", "*** Erro ao gravar"},
        FaultCase{"AnswerFileWrite", "write:*/out/*", "*** Erro ao criar"},
        FaultCase{"JournalWrite", "write:*/zemb-journal/journal", "*** Erro ao gravar"},
        FaultCase{"JournalFlush", "fdatasync|fsync:*/zemb-journal/*", "*** Erro ao gravar"}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zemb
