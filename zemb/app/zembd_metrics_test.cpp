// The metrics file of the real zembd during a burst from zemb-hostsim's
// point of sale: read by the Prometheus text parser (Debian's
// python3-prometheus-client), its counters those of zemb-status --json, and
// never seen half-written by a reader that keeps reading it meanwhile.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/program_paths.h"
#include "testing/run_program.h"
#include "testing/test_support.h"
#include "testing/zembd_fixture.h"
#include "zemb/platform/unique_fd.h"

namespace zemb {
namespace {

using testing::ChildProcess;
using testing::HostSimulator;
using testing::ProgramPathOf;

constexpr double kStartSeconds = 20;
// Debian's interpreter, the one python3-prometheus-client installs for.
constexpr char kPython[] = "/usr/bin/python3";

class ZembdMetricsTest : public testing::ZembdFixture {
 protected:
  void SetUp() override {
    ZembdFixture::SetUp();
    ASSERT_FALSE(testing::BinaryPath("zemb-status").empty()) << "zemb-status was not built";
    std::filesystem::create_directory(dir_ / "metrics");
  }

  // Every group tries 127.0.0.2 first, where nothing listens (a connect
  // failure), then the host simulator on 127.0.0.1; the metrics go to
  // metrics/zemb.prom.
  void WriteSettings(int port) {
    std::string ini =
        "[Tempos]\r\nTOutIni=10\r\nTOutCnf=10\r\nTOutCnx=2\r\n[Diretorios]\r\nEntrada=" +
        (dir_ / "in") + "\r\nSaida=" + (dir_ / "out") + "\r\nErrlog=" + (dir_ / "log") +
        "\r\n[Metricas]\r\nArquivo=" + metrics_ + "\r\n";
    for (int g = 0; g < 3; ++g) {
      ini += "[End" + std::to_string(g) +
             "]\r\nurl=127.0.0.2\r\nurl1=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\n";
    }
    ini += "[PEstab]\r\npar0=" + (dir_ / "est.bin") + "\r\npar1=" + (dir_ / "est.bin") +
           "\r\npar2=" + (dir_ / "est.bin") + "\r\n";
    testing::WriteFile(dir_ / "zemb.ini", ini);
  }

  // A request of a transaction the server does not know: a negative answer
  // for validation.
  void SendUnknownTransaction(int n) {
    char number[16];
    std::snprintf(number, sizeof number, "%08d", n);
    const std::string name = dir_ / number;
    testing::WriteFile(name + ".tmp", "000-000 = CRT\r\n001-000 = " + std::to_string(n) +
                                          "\r\n011-000 = 99\r\n383-000 = 0\r\n999-999 = \r\n");
    std::filesystem::rename(name + ".tmp", (dir_ / "in") + "/" + number + ".ENV");
  }

  testing::ProgramRun Status(const std::string& option) {
    testing::RunOptions options;
    options.set = {{"XDG_RUNTIME_DIR", dir_ / "run"}};
    options.unset = {"RUNTIME_DIRECTORY"};
    options.cwd = dir_.path();
    return testing::RunProgram({ProgramPathOf("zemb-status"), option}, options);
  }

  const std::string metrics_ = dir_ / "metrics" + "/zemb.prom";
};

TEST_F(ZembdMetricsTest, AfterABurstTheFileHoldsTheCountersOfZembStatusAndIsAlwaysWhole) {
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Servidor ZEMB V00.68", kStartSeconds)) << zembd->Output();
  ASSERT_TRUE(testing::WaitFor([&] { return std::filesystem::exists(metrics_); }, kStartSeconds))
      << zembd->Output();

  // A reader that keeps reading the file while the burst runs. Each file it
  // opens stays open, so that its inode number names that file alone: a
  // file read again under the same number with another text was written in
  // place, where a reader may catch half of it, even if none did here.
  std::atomic<bool> stop{false};
  std::vector<std::string> torn;
  std::set<std::string> seen;
  std::map<ino_t, std::string> first_text;
  std::vector<platform::UniqueFd> held;
  size_t reads = 0;
  size_t written_in_place = 0;
  std::thread reader([&] {
    const std::string last_line = "\nzemb_build_info{version=\"";
    while (!stop.load()) {
      platform::UniqueFd fd(::open(metrics_.c_str(), O_RDONLY | O_CLOEXEC));
      struct stat st {};
      if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) continue;
      std::string got;
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<size_t>(n));
      }
      ++reads;
      const size_t last = got.rfind(last_line);
      const bool whole = got.rfind("# HELP zemb_requests_claimed_total ", 0) == 0 &&
                         last != std::string::npos && got.size() >= 5 &&
                         got.compare(got.size() - 5, 5, "\"} 1\n") == 0 &&
                         got.find('\n', last + 1) == got.size() - 1;
      if (!whole && torn.size() < 3) torn.push_back(got);
      if (whole) seen.insert(got);
      const auto [known, is_new] = first_text.emplace(st.st_ino, got);
      if (is_new) {
        held.push_back(std::move(fd));
      } else if (known->second != got) {
        ++written_in_place;
      }
    }
  });

  constexpr int kCards = 40;
  constexpr int kUnknown = 5;
  for (int n = 1; n <= kCards + kUnknown; ++n) {
    if (n % 9 == 0) {
      SendUnknownTransaction(n);
    } else {
      SendRequest(dir_ / "in", n);
    }
  }

  // Every request answered, and the file written since (the same text
  // zemb-status prints from the status file of the same moment).
  testing::ProgramRun json;
  testing::ProgramRun exposition;
  const bool settled = testing::WaitFor(
      [&] {
        json = Status("--json");
        exposition = Status("--openmetrics");
        return json.out.find("\"claimed\":45,") != std::string::npos &&
               json.out.find("\"in_flight\":0,") != std::string::npos &&
               json.out.find("\"latency_histogram_ms\":{\"count\":45,") != std::string::npos &&
               exposition.out == testing::ReadFile(metrics_) &&
               exposition.out == Status("--openmetrics").out;
      },
      60);
  stop = true;
  reader.join();
  ASSERT_TRUE(settled) << json.out << json.err << exposition.err << zembd->Output();
  EXPECT_EQ(exposition.exit_code, 0);

  EXPECT_EQ(written_in_place, 0u) << "of " << reads << " reads";
  EXPECT_TRUE(torn.empty()) << torn.size() << " torn reads of " << reads << ", the first:\n"
                            << (torn.empty() ? "" : torn[0]);
  // The reader read it while it was being replaced.
  EXPECT_GE(seen.size(), 2u) << reads << " reads";

  EXPECT_NE(json.out.find("\"negative\":{\"validation\":5,\"establishment\":0,\"connect\":0,"),
            std::string::npos)
      << json.out;
  EXPECT_NE(
      json.out.find("\"connect_failures\":{\"127.0.0.2:" + std::to_string(host.port()) + "\":"),
      std::string::npos)
      << json.out;

  // The Prometheus text parser agrees with zemb-status, counter by counter.
  testing::WriteFile(dir_ / "status.json", json.out);
  testing::ProgramRun check =
      testing::RunProgram({kPython, ZEMB_METRICS_CHECK, metrics_, dir_ / "status.json"});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err << testing::ReadFile(metrics_);

  zembd->Signal(SIGTERM);
  EXPECT_TRUE(zembd->WaitExit(30)) << zembd->Output();
}

// The figure `key` of zemb-status --json (-1 when it is missing).
long long JsonFigure(const std::string& json, const std::string& key) {
  const std::string field = "\"" + key + "\":";
  const size_t at = json.find(field);
  if (at == std::string::npos) return -1;
  return std::atoll(json.c_str() + at + field.size());
}

// A burst waiting at the start: each answer file's bytes are flushed on
// their own (two a request), while the claims share their journal flushes
// and the answers their output directory's: less than one of those a
// request. Every request is answered once.
TEST_F(ZembdMetricsTest, ABurstSharesItsJournalAndDirectoryFlushes) {
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());
  constexpr int kBurst = 200;
  for (int n = 1; n <= kBurst; ++n) SendUnknownTransaction(n);
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  testing::ProgramRun json;
  const bool settled = testing::WaitFor(
      [&] {
        json = Status("--json");
        return JsonFigure(json.out, "claimed") == kBurst &&
               JsonFigure(json.out, "in_flight") == 0 && JsonFigure(json.out, "directories") >= 0;
      },
      120);
  ASSERT_TRUE(settled) << json.out << json.err << zembd->Output();
  const long long flushes = JsonFigure(json.out, "files") + JsonFigure(json.out, "directories");
  EXPECT_LT(flushes - 2 * kBurst, kBurst) << json.out;
  for (int n = 1; n <= kBurst; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d", n);
    EXPECT_TRUE(std::filesystem::exists((dir_ / "out") + "/" + name + ".rsp")) << name;
    EXPECT_FALSE(std::filesystem::exists((dir_ / "in") + "/" + name + ".ENV")) << name;
  }
  const std::string log = zembd->Output();
  size_t found = 0;
  for (size_t at = log.find(" encontrado"); at != std::string::npos;
       at = log.find(" encontrado", at + 1)) {
    ++found;
  }
  EXPECT_EQ(found, static_cast<size_t>(kBurst));
}

}  // namespace
}  // namespace zemb
