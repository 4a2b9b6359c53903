// The real zembd with a file system of its out of room: the crash journal's
// or the output directory's, each a small tmpfs (needs root; Linux).

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/small_file_system.h"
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
constexpr double kAnswerSeconds = 60;
// A stop waits 60 s at most for room for the answers kept.
constexpr double kStopSeconds = 100;

std::string Name(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "%08d", n);
  return name;
}

class ZembdFullDiskTest : public testing::ZembdFixture {
 protected:
  std::string Out(int n, const char* extension) const {
    return dir_ / ("out/" + Name(n) + "." + extension);
  }
  bool Approved(int n) const {
    return testing::ReadFile(Out(n, "rsp")).find("\r\n009-000 = 00\r\n") != std::string::npos;
  }
  // Sends requests 1 to `count` and waits until the host holds them all.
  void SendHeld(HostSimulator& host, int count, ChildProcess& zembd) {
    for (int n = 1; n <= count; ++n) SendRequest(dir_ / "in", n);
    ASSERT_TRUE(testing::WaitFor(
        [&] { return host.Requests().size() == static_cast<size_t>(count); }, kAnswerSeconds))
        << zembd.Output();
    for (int n = 1; n <= count; ++n) ASSERT_TRUE(testing::Exists(Out(n, "sta"))) << n;
  }
};

// The journal's file system fills up (and its reserve is gone) while the
// host holds the answers: every answer is placed all the same; a stop then
// and a start with room again answer none of them a second time, and none
// turns negative.
TEST_F(ZembdFullDiskTest, FullJournalDiskTurnsNoApprovalNegative) {
  std::filesystem::create_directory(dir_ / "zemb-journal");
  testing::SmallFileSystem journal_disk(dir_ / "zemb-journal", "4m", "0700");
  ASSERT_TRUE(journal_disk.mounted()) << journal_disk.error();
  const std::string hold = dir_ / "hold";
  testing::WriteFile(hold, "");
  HostSimulator host(hostsim_, dir_.path(), {"--hold-file", hold});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.answer_seconds = 120});

  constexpr int kRequests = 200;
  std::unique_ptr<ChildProcess> first = StartZembd("first.out");
  ASSERT_TRUE(first->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << first->Output();
  SendHeld(host, kRequests, *first);
  std::filesystem::remove(dir_ / "zemb-journal/reserve");
  journal_disk.Fill();
  std::filesystem::remove(hold);

  for (int n = 1; n <= kRequests; ++n) {
    ASSERT_TRUE(testing::WaitFor([&] { return testing::Exists(Out(n, "rsp")); }, kAnswerSeconds))
        << n << first->Output();
    EXPECT_TRUE(Approved(n)) << n;
  }
  EXPECT_NE(first->Output().find("*** Erro ao gravar ./zemb-journal/journal"
                                 ": disco cheio"),
            std::string::npos)
      << first->Output();
  first->Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(first->WaitExit(kStopSeconds), 0)) << first->Output();

  journal_disk.Free();
  std::unique_ptr<ChildProcess> second = StartZembd("second.out");
  ASSERT_TRUE(second->WaitForOutput("Pedidos em andamento", kStartSeconds)) << second->Output();
  std::map<std::string, JournalRecord> records;
  EXPECT_TRUE(testing::WaitFor(
      [&] {
        return RequestJournal::ReadOpenRecords(dir_ / "zemb-journal", records) && records.empty();
      },
      kStartSeconds));
  EXPECT_EQ(Occurrences(second->Output(), "Pedido interrompido"), 0u) << second->Output();
  for (int n = 1; n <= kRequests; ++n) EXPECT_TRUE(Approved(n)) << n;
  EXPECT_EQ(host.Requests().size(), static_cast<size_t>(kRequests));
  second->Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(second->WaitExit(kStopSeconds), 0)) << second->Output();
}

// A stop while answers wait for room in the output directory waits for
// them: room that comes back during the stop takes every one of them before
// the server ends.
TEST_F(ZembdFullDiskTest, StopWaitsForRoomForTheAnswersKept) {
  testing::SmallFileSystem out(dir_ / "out", "256k");
  ASSERT_TRUE(out.mounted()) << out.error();
  const std::string hold = dir_ / "hold";
  testing::WriteFile(hold, "");
  HostSimulator host(hostsim_, dir_.path(), {"--hold-file", hold});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.answer_seconds = 120});

  constexpr int kRequests = 10;
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << zembd->Output();
  SendHeld(host, kRequests, *zembd);
  out.Fill();
  std::filesystem::remove(hold);
  ASSERT_TRUE(testing::WaitFor(
      [&] { return Occurrences(zembd->Output(), "*** Resposta pendente: ") == kRequests; },
      kAnswerSeconds))
      << zembd->Output();

  zembd->Signal(SIGTERM);
  ASSERT_TRUE(zembd->WaitForOutput("*** Encerrando: 10 resposta(s) pendente(s)", kStartSeconds))
      << zembd->Output();
  out.Free();
  EXPECT_TRUE(ExitedWith(zembd->WaitExit(kStopSeconds), 0)) << zembd->Output();
  for (int n = 1; n <= kRequests; ++n) {
    ASSERT_TRUE(testing::Exists(Out(n, "rsp"))) << n << zembd->Output();
    EXPECT_TRUE(Approved(n)) << n;
  }
  EXPECT_EQ(Occurrences(zembd->Output(), "*** Resposta n"), 0u) << zembd->Output();
  std::map<std::string, JournalRecord> records;
  EXPECT_TRUE(RequestJournal::ReadOpenRecords(dir_ / "zemb-journal", records));
  EXPECT_TRUE(records.empty());
}

// A full output directory for a while: the log says so once, sums it up at
// most once a minute and says when it ends; nothing is claimed meanwhile (no
// request has a line), however often the server looks at the directory.
TEST_F(ZembdFullDiskTest, FullOutputDirectoryCostsFewLines) {
  // Room for every status and response once the filler is gone (a page
  // each).
  testing::SmallFileSystem out(dir_ / "out", "1m");
  ASSERT_TRUE(out.mounted()) << out.error();
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());
  out.Fill();

  constexpr int kRequests = 60;
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << zembd->Output();
  for (int n = 1; n <= kRequests; ++n) SendRequest(dir_ / "in", n);
  // Longer than the longest wait between two tries of one request (10 s).
  std::this_thread::sleep_for(std::chrono::seconds(25));
  const std::string during = zembd->Output();
  out.Free();
  for (int n = 1; n <= kRequests; ++n) {
    ASSERT_TRUE(testing::WaitFor([&] { return testing::Exists(Out(n, "rsp")); }, kAnswerSeconds))
        << n << zembd->Output();
    EXPECT_TRUE(Approved(n)) << n;
  }
  zembd->Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(zembd->WaitExit(kStopSeconds), 0));
  const std::string all = zembd->Output();

  size_t lines_during = 0;
  for (char c : during) lines_during += c == '\n';
  for (int n = 1; n <= kRequests; ++n) {
    const std::string request = dir_ / ("in/" + Name(n) + ".ENV");
    EXPECT_EQ(Occurrences(during, "Arquivo " + request + " encontrado"), 0u) << n;
    EXPECT_EQ(Occurrences(all, "Arquivo " + request + " encontrado"), 1u) << n;
  }
  EXPECT_EQ(Occurrences(all, "*** Pedido devolvido: "), 0u) << all;
  EXPECT_EQ(Occurrences(all, "*** Erro ao criar "), 0u) << all;
  EXPECT_EQ(
      Occurrences(all, "*** Espa\xC3\xA7o insuficiente em " + (dir_ / "out/") + ": 0 KB livres"),
      1u)
      << all;
  EXPECT_LE(Occurrences(during, " aguardam espa"), 1u);
  EXPECT_EQ(Occurrences(all, " retomada em " + (dir_ / "out/")), 1u) << all;
  // The start's lines, the shortage's, a summary.
  EXPECT_LE(lines_during, 8u) << during;
  std::printf("lines during 25 s of a full output directory, %d requests: %zu\n", kRequests,
              lines_during);
}

// A small output disk, full while 200 requests arrive: nothing is claimed
// meanwhile; once its room comes back every request is answered, the point
// of sale taking each response and its status away as they come, and no
// status ever stays without its response.
TEST_F(ZembdFullDiskTest, SmallOutputDiskAnswersEveryRequest) {
  testing::SmallFileSystem out(dir_ / "out", "64k");
  ASSERT_TRUE(out.mounted()) << out.error();
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());
  out.Fill();

  constexpr int kRequests = 200;
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << zembd->Output();
  for (int n = 1; n <= kRequests; ++n) SendRequest(dir_ / "in", n);
  ASSERT_TRUE(zembd->WaitForOutput("*** Espa\xC3\xA7o insuficiente em ", kStartSeconds))
      << zembd->Output();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(Occurrences(zembd->Output(), " encontrado"), 0u) << zembd->Output();
  out.Free();

  // The point of sale: each response read and removed with its status.
  std::vector<bool> answered(kRequests + 1, false);
  int left = kRequests;
  size_t most_statuses_alone = 0;
  const bool all = testing::WaitFor(
      [&] {
        size_t statuses_alone = 0;
        for (int n = 1; n <= kRequests; ++n) {
          if (answered[n]) continue;
          if (testing::Exists(Out(n, "rsp"))) {
            EXPECT_TRUE(Approved(n)) << n;
            std::filesystem::remove(Out(n, "rsp"));
            std::filesystem::remove(Out(n, "sta"));
            answered[n] = true;
            --left;
          } else if (testing::Exists(Out(n, "sta"))) {
            ++statuses_alone;
          }
        }
        most_statuses_alone = std::max(most_statuses_alone, statuses_alone);
        return left == 0;
      },
      kAnswerSeconds);
  EXPECT_TRUE(all) << left << " not answered\n" << zembd->Output();
  EXPECT_EQ(host.Requests().size(), static_cast<size_t>(kRequests));
  EXPECT_EQ(Occurrences(zembd->Output(), "*** Resposta pendente"), 0u) << zembd->Output();
  EXPECT_EQ(Occurrences(zembd->Output(), " retomada em " + (dir_ / "out/")), 1u) << zembd->Output();
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out")) {
    ++entries;
    ADD_FAILURE() << "left in the output directory: " << entry.path();
  }
  EXPECT_EQ(entries, 0u);
  std::printf("64 KB output disk: %d of %d answered, at most %zu statuses without a response\n",
              kRequests - left, kRequests, most_statuses_alone);
  zembd->Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(zembd->WaitExit(kStopSeconds), 0)) << zembd->Output();
}

}  // namespace
}  // namespace zemb
