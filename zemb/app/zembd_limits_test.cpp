// The real zembd at its limits and at a stop: a small task limit, a small
// descriptor limit, badly named files in the input directory, SIGTERM and
// SIGINT with requests held at the host.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

constexpr double kStartSeconds = 20;
constexpr double kPromptSeconds = 5;
constexpr double kBurstSeconds = 90;

std::string Number(int n) {
  char number[16];
  std::snprintf(number, sizeof number, "%08d", n);
  return number;
}

class ZembdLimitsTest : public testing::ZembdFixture {
 protected:
  // Requests 1..`count` into in/ at once.
  void Burst(int count) {
    for (int n = 1; n <= count; ++n) SendRequest(dir_ / "in", n);
  }

  // True once requests 1..`count` all have their response.
  bool AllAnswered(int count) {
    for (int n = 1; n <= count; ++n) {
      if (!testing::Exists(dir_ / ("out/" + Number(n) + ".rsp"))) return false;
    }
    return true;
  }

  // True once any of requests 1..`count` has its response.
  bool AnyAnswered(int count) {
    for (int n = 1; n <= count; ++n) {
      if (testing::Exists(dir_ / ("out/" + Number(n) + ".rsp"))) return true;
    }
    return false;
  }

  std::string Output(const std::string& name) { return testing::ReadFile(dir_ / name); }

  // zembd as a user of its own (so that only this test's tasks count) with a
  // task limit of kTaskLimit, which lowers the bound to 24; null when it did
  // not say so.
  std::unique_ptr<ChildProcess> StartUnderTaskLimit() {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_.path())) {
      if (::chown(entry.path().c_str(), uid_, uid_) != 0) return nullptr;
    }
    if (::chown(dir_.path().c_str(), uid_, uid_) != 0) return nullptr;
    std::vector<std::string> wrapper = AsUser();
    wrapper.insert(wrapper.end(),
                   {"/usr/bin/prlimit", "--nproc=" + std::to_string(kTaskLimit), "--"});
    std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out", {}, wrapper);
    if (!zembd->WaitForOutput("Pedidos em andamento: at\xC3\xA9 24 (MaxPedidos = 256, "
                              "reduzido pelo limite de tarefas)",
                              kStartSeconds)) {
      return nullptr;
    }
    return zembd;
  }

  // Runs the program as the test's user.
  std::vector<std::string> AsUser() const {
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
            "--regid=" + std::to_string(uid_), "--clear-groups"};
  }

  static constexpr int kTaskLimit = 40;
  // Tasks of the same user started beside it: about 17 workers are left.
  static constexpr int kHeldTasks = 20;
  const uid_t uid_ = 61000 + static_cast<uid_t>(::getpid() % 3000);

  // Every request 1..`count` approved, each sent to the host once, and the
  // journal empty.
  void ExpectAllApprovedOnce(int count, HostSimulator& host, const std::string& output) {
    for (int n = 1; n <= count; ++n) {
      const std::string text = testing::ReadFile(dir_ / ("out/" + Number(n) + ".rsp"));
      EXPECT_NE(text.find("009-000 = 00\r\n"), std::string::npos) << n << ": " << text;
    }
    EXPECT_EQ(host.Requests().size(), static_cast<size_t>(count));
    EXPECT_EQ(output.find("*ZEMB*"), std::string::npos) << output;
    EXPECT_TRUE(testing::WaitFor(
        [&] {
          std::map<std::string, JournalRecord> records;
          return RequestJournal::ReadOpenRecords(dir_ / "zemb-journal", records) && records.empty();
        },
        kPromptSeconds));
  }
};

// Tasks of another user, holding places of its task limit: plain sleeping
// processes (a fork of this test would bring its runtime's threads along).
class TaskHolders {
 public:
  TaskHolders(uid_t uid, int count, const std::string& dir) {
    for (int i = 0; i < count; ++i) {
      holders_.push_back(std::make_unique<ChildProcess>(
          std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                                   "--regid=" + std::to_string(uid), "--clear-groups", "/bin/sleep",
                                   "600"},
          dir + "/holder.out", testing::SpawnOptions{}));
    }
    // Each one counts once it runs as the user.
    for (auto& holder : holders_) {
      const std::string comm = "/proc/" + std::to_string(holder->pid()) + "/comm";
      testing::WaitFor([&] { return testing::ReadFile(comm) == "sleep\n"; }, 10);
    }
  }

 private:
  std::vector<std::unique_ptr<ChildProcess>> holders_;
};

// The task limit of the server's user is reached while requests are held at
// the host: threads cannot start, so claimed requests wait for one (and the
// sweeps of finishing workers leave their files alone); nothing is refused,
// nothing is answered negatively, the server goes on.
TEST_F(ZembdLimitsTest, TaskLimitHoldsRequestsBackWithoutEndingTheServer) {
  constexpr int kRequests = 40;
  const std::string hold = dir_ / "hold";
  testing::WriteFile(hold, "");
  HostSimulator host(hostsim_, dir_.path(), {"--hold-file", hold});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.answer_seconds = 60, .sweep = true});
  std::unique_ptr<ChildProcess> zembd = StartUnderTaskLimit();
  ASSERT_TRUE(zembd) << Output("zembd.out");
  TaskHolders holders(uid_, kHeldTasks, dir_.path());
  Burst(kRequests);
  ASSERT_TRUE(zembd->WaitForOutput("*** Erro ao criar Thread ! ", kBurstSeconds))
      << zembd->Output();
  EXPECT_LT(host.Requests().size(), static_cast<size_t>(kRequests));

  std::filesystem::remove(hold);
  ASSERT_TRUE(testing::WaitFor([&] { return AllAnswered(kRequests); }, kBurstSeconds))
      << zembd->Output();
  EXPECT_TRUE(zembd->running());
  ExpectAllApprovedOnce(kRequests, host, zembd->Output());
}

// Requests waiting for a thread while other workers finish and sweep: none
// of their files is swept, so a crash at that moment loses none, and the
// next start answers every one once.
TEST_F(ZembdLimitsTest, RequestsWaitingForAThreadSurviveSweepsAndACrash) {
  constexpr int kRequests = 40;
  HostSimulator host(hostsim_, dir_.path(), {"--hold-ms", "1000"});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.answer_seconds = 60, .sweep = true});
  std::unique_ptr<ChildProcess> zembd = StartUnderTaskLimit();
  ASSERT_TRUE(zembd) << Output("zembd.out");
  TaskHolders holders(uid_, kHeldTasks, dir_.path());
  Burst(kRequests);
  ASSERT_TRUE(zembd->WaitForOutput("*** Erro ao criar Thread ! ", kBurstSeconds))
      << zembd->Output();
  // Some workers answer (and sweep) meanwhile.
  ASSERT_TRUE(testing::WaitFor([&] { return AnyAnswered(kRequests); }, kBurstSeconds));
  zembd->Kill();
  for (int n = 1; n <= kRequests; ++n) {
    const std::string name = Number(n);
    EXPECT_TRUE(testing::Exists(dir_ / ("out/" + name + ".rsp")) ||
                testing::Exists(dir_ / ("in/" + name + ".log")) ||
                testing::Exists(dir_ / ("in/" + name + ".ENV")))
        << name << " lost:\n"
        << zembd->Output();
  }

  // The same user, without the task limit.
  std::unique_ptr<ChildProcess> next = StartZembd("next.out", {}, AsUser());
  ASSERT_TRUE(testing::WaitFor([&] { return AllAnswered(kRequests); }, kBurstSeconds))
      << next->Output();
  for (int n = 1; n <= kRequests; ++n) {
    const std::string text = testing::ReadFile(dir_ / ("out/" + Number(n) + ".rsp"));
    EXPECT_TRUE(text.find("009-000 = 00\r\n") != std::string::npos ||
                text.find("Pedido interrompido") != std::string::npos)
        << n << ": " << text;
  }
  EXPECT_LE(host.Requests().size(), static_cast<size_t>(kRequests));
  EXPECT_EQ(next->Output().find("abandonado"), std::string::npos) << next->Output();
}

// A descriptor limit far below the default bound: the bound follows it, and
// a burst against a slow host is answered as the host answers.
TEST_F(ZembdLimitsTest, DescriptorLimitLowersTheBound) {
  constexpr int kRequests = 60;
  HostSimulator host(hostsim_, dir_.path(), {"--hold-ms", "500"});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.sweep = true});
  std::unique_ptr<ChildProcess> zembd =
      StartZembd("zembd.out", {}, {"/usr/bin/prlimit", "--nofile=64:64", "--"});
  ASSERT_TRUE(
      zembd->WaitForOutput("Pedidos em andamento: at\xC3\xA9 10 (MaxPedidos = 256, "
                           "reduzido pelo limite de arquivos abertos)",
                           kStartSeconds))
      << zembd->Output();
  Burst(kRequests);
  // While they wait, the counters show the bound and the requests waiting.
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        const std::string status = testing::ReadFile(dir_ / "run/zembd.status");
        return status.find("\nbound 10\n") != std::string::npos &&
               status.find("\nwaiting 0\n") == std::string::npos &&
               status.find("\nwaiting ") != std::string::npos;
      },
      kBurstSeconds))
      << testing::ReadFile(dir_ / "run/zembd.status");
  ASSERT_TRUE(testing::WaitFor([&] { return AllAnswered(kRequests); }, kBurstSeconds))
      << zembd->Output();
  EXPECT_TRUE(zembd->running());
  EXPECT_EQ(zembd->Output().find("limite de arquivos abertos do"), std::string::npos)
      << zembd->Output();
  ExpectAllApprovedOnce(kRequests, host, zembd->Output());
}

// Badly named files are dealt with by deleting them, however many there
// are: a valid request beside them is answered and the server stays.
TEST_F(ZembdLimitsTest, ElevenBadlyNamedFilesBesideARequest) {
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << zembd->Output();
  for (const char* name :
       {"1.ENV", "12.ENV", "123.ENV", "1234567.ENV", "123456789.ENV", "0000000A.ENV",
        "abcdefgh.ENV", "0000001 .ENV", "-0000001.ENV", "00000001.ENV.ENV", "x.env"}) {
    testing::WriteFile(dir_ / ("in/" + std::string(name)), "000-000 = CRT\r\n");
  }
  Burst(1);
  ASSERT_TRUE(testing::WaitFor([&] { return AllAnswered(1); }, kStartSeconds)) << zembd->Output();
  EXPECT_EQ(Occurrences(zembd->Output(), "*** Arquivo Deletado!"), 11u) << zembd->Output();
  EXPECT_EQ(zembd->Output().find("bloqueado"), std::string::npos) << zembd->Output();
  EXPECT_TRUE(zembd->running());
  ExpectAllApprovedOnce(1, host, zembd->Output());
}

// SIGTERM while the host holds the answers: nothing more is claimed, the
// requests in flight are answered as the host answers them, then the
// server ends, saying how many it let finish.
TEST_F(ZembdLimitsTest, SigtermLetsTheRequestsInFlightFinish) {
  constexpr int kRequests = 5;
  const std::string hold = dir_ / "hold";
  testing::WriteFile(hold, "");
  HostSimulator host(hostsim_, dir_.path(), {"--hold-file", hold});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.answer_seconds = 60, .sweep = true});
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << zembd->Output();
  Burst(kRequests);
  ASSERT_TRUE(testing::WaitFor([&] { return host.Requests().size() == kRequests; }, kStartSeconds))
      << zembd->Output();

  zembd->Signal(SIGTERM);
  ASSERT_TRUE(zembd->WaitForOutput("*** Encerrando: 5 pedido(s) em andamento", kPromptSeconds))
      << zembd->Output();
  // Stopping: a new request is left for the next run.
  SendRequest(dir_ / "in", 9);
  EXPECT_FALSE(zembd->WaitExit(2)) << zembd->Output();
  std::filesystem::remove(hold);
  EXPECT_TRUE(ExitedWith(zembd->WaitExit(kStartSeconds), 0)) << zembd->Output();
  EXPECT_NE(zembd->Output().find("*** Servidor encerrado: 5 pedido(s) conclu\xC3\xAD"
                                 "do(s)"),
            std::string::npos)
      << zembd->Output();
  EXPECT_TRUE(AllAnswered(kRequests));
  ExpectAllApprovedOnce(kRequests, host, zembd->Output());
  EXPECT_TRUE(testing::Exists(dir_ / "in/00000009.ENV"));
}

// A second SIGINT ends the server at once; the next start answers what was
// cut off as after a crash.
TEST_F(ZembdLimitsTest, SecondSigintEndsAtOnce) {
  const std::string hold = dir_ / "hold";
  testing::WriteFile(hold, "");
  HostSimulator host(hostsim_, dir_.path(), {"--hold-file", hold});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.answer_seconds = 60});
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << zembd->Output();
  Burst(2);
  ASSERT_TRUE(testing::WaitFor([&] { return host.Requests().size() == 2; }, kStartSeconds))
      << zembd->Output();
  zembd->Signal(SIGINT);
  ASSERT_TRUE(zembd->WaitForOutput("*** Encerrando: 2 pedido(s)", kPromptSeconds))
      << zembd->Output();
  zembd->Signal(SIGINT);
  EXPECT_TRUE(ExitedWith(zembd->WaitExit(kPromptSeconds), 0)) << zembd->Output();
  EXPECT_FALSE(AllAnswered(1));

  std::unique_ptr<ChildProcess> next = StartZembd("next.out");
  ASSERT_TRUE(testing::WaitFor([&] { return AllAnswered(2); }, kStartSeconds)) << next->Output();
  EXPECT_EQ(Occurrences(next->Output(), "*** Pedido interrompido: "), 2u) << next->Output();
  EXPECT_EQ(host.Requests().size(), 2u);
}

}  // namespace
}  // namespace zemb
