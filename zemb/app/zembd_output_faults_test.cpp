// The real zembd with renames into its output directory failing (EIO), as a
// failing disk would, through the preloaded fault library (Linux).

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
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

std::string Name(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "%08d", n);
  return name;
}

class DiskFaultOutputTest : public testing::ZembdFixture {};

// While renames into the output directory fail, the directory counts as
// short of room: the request that met it first is given back once, nothing
// more is claimed, the cause is said once; the look once a second renames
// a probe file as an answer would, so the shortage lasts exactly as long
// as the fault; then every request is answered, once.
TEST_F(DiskFaultOutputTest, FailingRenamesIntoTheOutputDirectoryClaimNothing) {
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());
  const std::string fault_switch = dir_ / "faulty";
  const std::string fault_log = dir_ / "faults.log";
  testing::WriteFile(fault_switch, "");
  std::unique_ptr<ChildProcess> zembd =
      StartZembd("zembd.out", testing::FaultEnvironment(ZEMB_FAULT_PRELOAD,
                                                        "rename:" + (dir_ / "out/*"), fault_switch,
                                                        fault_log));
  ASSERT_TRUE(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << zembd->Output();

  SendRequest(dir_ / "in", 1);
  ASSERT_TRUE(zembd->WaitForOutput("*** Erro ao criar " + (dir_ / "out/") + Name(1) + ".sta",
                                   kStartSeconds))
      << zembd->Output();
  constexpr int kRequests = 30;
  for (int n = 2; n <= kRequests; ++n) SendRequest(dir_ / "in", n);
  std::this_thread::sleep_for(std::chrono::seconds(20));
  const std::string during = zembd->Output();
  const size_t probes_failed = Occurrences(testing::ReadFile(fault_log), ".sonda");
  std::filesystem::remove(fault_switch);

  for (int n = 1; n <= kRequests; ++n) {
    ASSERT_TRUE(testing::WaitFor(
        [&] { return testing::Exists(dir_ / ("out/" + Name(n) + ".rsp")); }, kAnswerSeconds))
        << n << zembd->Output();
  }
  zembd->Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(zembd->WaitExit(kAnswerSeconds), 0)) << zembd->Output();
  const std::string all = zembd->Output();

  EXPECT_EQ(Occurrences(during, " encontrado"), 1u) << during;
  EXPECT_LE(Occurrences(during, "*** Pedido devolvido: "), 1u) << during;
  EXPECT_EQ(Occurrences(all, "*** Erro ao criar "), 1u) << all;
  EXPECT_EQ(Occurrences(all, " retomada em " + (dir_ / "out/")), 1u) << all;
  EXPECT_GE(probes_failed, 5u) << "the look at the directory renames nothing";
  size_t lines_during = 0;
  for (char c : during) lines_during += c == '\n';
  // The start's, request 1's (claimed, its failure, given back), a summary.
  EXPECT_LE(lines_during, 12u) << during;
  for (int n = 1; n <= kRequests; ++n) {
    EXPECT_EQ(Occurrences(all, "Arquivo " + (dir_ / ("in/" + Name(n) + ".ENV")) + " encontrado"),
              n == 1 ? 2u : 1u)
        << n;
  }
  EXPECT_EQ(host.Requests().size(), static_cast<size_t>(kRequests));
  std::printf(
      "20 s of failing renames into the output directory, %d requests: %zu lines, %zu "
      "probe renames failed\n",
      kRequests, lines_during, probes_failed);
}

}  // namespace
}  // namespace zemb

