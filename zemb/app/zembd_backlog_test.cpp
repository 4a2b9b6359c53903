// The real zembd with a backlog of request files: a flood that goes on
// arriving while others are claimed, and a large backlog where the server
// cannot take read leases on the requests.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/as_other_user.h"
#include "testing/child_process.h"
#include "testing/test_support.h"
#include "testing/zembd_fixture.h"

namespace zemb {
namespace {

using testing::ChildProcess;
using testing::HostSimulator;

constexpr double kStartSeconds = 20;

std::string Number(int n) {
  char number[16];
  std::snprintf(number, sizeof number, "%08d", n);
  return number;
}

class ZembdBacklogTest : public testing::ZembdFixture {
 protected:
  // How many files of `dir` end with `suffix`.
  static size_t CountFiles(const std::string& dir, const std::string& suffix) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        ++count;
      }
    }
    return count;
  }
  // Waits until `expected` answers are in out/, counting them once a second;
  // false when the count has not moved for `stall_seconds` (a broken run).
  bool AwaitAnswers(size_t expected, double stall_seconds, size_t& answered) {
    auto moved = std::chrono::steady_clock::now();
    answered = 0;
    for (;;) {
      const size_t now = CountFiles(dir_ / "out", ".rsp");
      if (now >= expected) {
        answered = now;
        return true;
      }
      if (now != answered) {
        answered = now;
        moved = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - moved >
                 std::chrono::duration<double>(stall_seconds)) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }
  // How often each request file of in/ was claimed, from the server's
  // output.
  std::map<std::string, int> Claims(const std::string& output) const {
    const std::string in = dir_ / "in/";
    std::map<std::string, int> claims;
    std::istringstream lines(output);
    std::string line;
    const std::string renamed = " renomeado como ";
    while (std::getline(lines, line)) {
      const size_t at = line.find(renamed);
      if (at == std::string::npos) continue;
      const size_t start = line.find(in);
      if (start == std::string::npos || start > at) continue;
      ++claims[line.substr(start, at - start)];
    }
    return claims;
  }
};

// Requests that keep arriving while others are claimed and answered (the
// sweep of processed files on): every one is claimed once, sent to the host
// once and answered; none is left behind in the input directory.
TEST_F(ZembdBacklogTest, AFloodArrivingWhileOthersAreClaimedIsAnsweredOnceEach) {
  constexpr int kFlood = 3000;
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.sweep = true});
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  SendRequest(dir_ / "in", kFlood + 1);
  ASSERT_TRUE(testing::WaitFor(
      [&] { return testing::Exists(dir_ / ("out/" + Number(kFlood + 1) + ".rsp")); },
      kStartSeconds))
      << zembd->Output();

  // Three writers, each its own share of the numbers, while the server
  // claims: the directory never stops changing.
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([this, w] {
      for (int n = 1 + w; n <= kFlood; n += 3) SendRequest(dir_ / "in", n);
    });
  }
  for (std::thread& writer : writers) writer.join();
  size_t answered = 0;
  ASSERT_TRUE(AwaitAnswers(kFlood + 1, 60, answered)) << answered << " answered";
  ASSERT_TRUE(zembd->running());

  const std::map<std::string, int> claims = Claims(zembd->Output());
  EXPECT_EQ(claims.size(), static_cast<size_t>(kFlood + 1));
  for (int n = 1; n <= kFlood; ++n) {
    const auto it = claims.find(dir_ / ("in/" + Number(n) + ".ENV"));
    ASSERT_NE(it, claims.end()) << n;
    EXPECT_EQ(it->second, 1) << n;
  }
  EXPECT_EQ(host.Requests().size(), static_cast<size_t>(kFlood + 1));
  for (int n = 1; n <= kFlood; n += 499) {
    const std::string answer = testing::ReadFile(dir_ / ("out/" + Number(n) + ".rsp"));
    EXPECT_NE(answer.find("009-000 = 00\r\n"), std::string::npos) << n << answer;
  }
  // Each worker deleted its own processed file.
  ASSERT_TRUE(testing::WaitFor([&] { return CountFiles(dir_ / "in", ".log") == 0; }, 30));
  EXPECT_EQ(CountFiles(dir_ / "in", ".ENV"), 0u);
}

// 20,000 requests waiting that the server cannot take read leases on (they
// belong to another user and it runs without CAP_LEASE, as a server run by
// hand or one on a network share): all are claimed and answered, the count
// of answers never standing still.
TEST_F(ZembdBacklogTest, TwentyThousandWaitingWithoutLeasesAreAllAnswered) {
  constexpr int kWaiting = 20000;
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());
  for (int n = 1; n <= kWaiting; ++n) {
    SendRequest(dir_ / "in", n);
    const std::string path = dir_ / ("in/" + Number(n) + ".ENV");
    ASSERT_EQ(::lchown(path.c_str(), testing::kNobody, testing::kNobody), 0) << path;
  }
  std::unique_ptr<ChildProcess> zembd =
      StartZembd("zembd.out", {}, {"/usr/bin/setpriv", "--bounding-set=-lease", "--"});
  size_t answered = 0;
  ASSERT_TRUE(AwaitAnswers(kWaiting, 60, answered)) << answered << " answered\n"
                                                    << zembd->Output().substr(0, 2000);
  EXPECT_TRUE(zembd->running());
  EXPECT_EQ(host.Requests().size(), static_cast<size_t>(kWaiting));
  EXPECT_EQ(CountFiles(dir_ / "in", ".ENV"), 0u);
}

}  // namespace
}  // namespace zemb
