// The files waiting as the scan keeps them in memory: the order of claims,
// what a reading catches up after lost events or on a directory without
// events, and files that go before their turn. Portable: the Windows build
// runs them too.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/core/input_scan.h"
#include "zemb/core/requests_in_flight.h"
#include "zemb/core/server_config.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;

// Time stands still unless a test moves it: no reading falls due by itself.
std::atomic<uint32_t> fake_now{5000};
uint32_t FakeTicks() { return fake_now.load(); }

std::string Number(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "%08d", n);
  return name;
}

class InputScanBacklogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(temp_ / "in");
    fs::create_directory(temp_ / "out");
    testing::WriteFile(temp_ / "zemb.ini", "[Diretorios]\nEntrada=" + (temp_ / "in") +
                                               "\nSaida=" + (temp_ / "out") +
                                               "\nTamNomeArq=8\n[End0]\nurl=127.0.0.1\n"
                                               "[PEstab]\npar0=/nonexistent/estab\n");
    LoadConfig(config_);
    ASSERT_EQ(config_.InputDir(), in_);
    window_.Clear();
  }
  void TearDown() override { claims_.clear(); }

  std::string Request(int n) {
    const std::string path = in_ + Number(n) + ".ENV";
    testing::WriteFile(path, "000-000 = CRT\n001-000 = " + std::to_string(n) + "\n");
    return path;
  }
  std::string Claimed(int n) const { return in_ + Number(n) + ".log"; }
  // Passes until one claims nothing (at most `limit`); the claims, in order.
  std::vector<std::string> ClaimAll(InputScanner& scanner, int limit = 200) {
    std::vector<std::string> claimed;
    std::string path;
    for (int pass = 0; pass < limit && scanner.ScanInput(config_, path); ++pass) {
      claims_.push_back(InFlightRequest::Adopt(path));
      claimed.push_back(path);
    }
    return claimed;
  }

  testing::TempDir temp_;
  const std::string in_ = temp_ / "in" + testing::kSeparator;
  ServerConfig config_{temp_ / "zemb.ini"};
  testing::WindowLines window_;
  std::vector<InFlightRequest> claims_;
};

// Files that arrive one after the other are claimed in that order, whatever
// order their names or the directory's listing would give; a file that
// arrives between two claims takes its turn after the ones before it.
TEST_F(InputScanBacklogTest, FilesAreClaimedInTheOrderTheyArrived) {
  InputScanner scanner(FakeTicks);
  EXPECT_TRUE(ClaimAll(scanner).empty());
  ASSERT_TRUE(scanner.watching());
  const std::vector<int> arrivals = {17, 3, 25, 9, 1, 30, 12, 5, 22, 8, 14, 2};
  for (int n : arrivals) Request(n);
  std::string path;
  ASSERT_TRUE(scanner.ScanInput(config_, path));
  claims_.push_back(InFlightRequest::Adopt(path));
  Request(40);
  std::vector<std::string> claimed = {path};
  for (const std::string& more : ClaimAll(scanner)) claimed.push_back(more);

  std::vector<std::string> expected;
  for (int n : arrivals) expected.push_back(Claimed(n));
  expected.push_back(Claimed(40));
  EXPECT_EQ(claimed, expected);
  EXPECT_EQ(scanner.directory_reads(), 1u);
}

// Events lost (an overflowing queue): the next pass reads the directory and
// claims every file whose events were lost, without waiting for the safety
// net; files that went meanwhile are forgotten without a word.
TEST_F(InputScanBacklogTest, ALostEventQueueIsCaughtUpByAReading) {
  InputScanner scanner(FakeTicks);
  EXPECT_TRUE(ClaimAll(scanner).empty());
  ASSERT_TRUE(scanner.watching());
  // Known from its events, then gone without a word.
  const std::string gone = Request(99);
  scanner.TakeEvents();
  EXPECT_EQ(scanner.waiting(), 1u);
  scanner.LoseQueuedEvents();
  fs::remove(gone);
  for (int n = 1; n <= 6; ++n) Request(n);
  const std::vector<std::string> claimed = ClaimAll(scanner);
  EXPECT_EQ(claimed.size(), 6u);
  for (int n = 1; n <= 6; ++n) EXPECT_TRUE(testing::Exists(Claimed(n))) << n;
  EXPECT_EQ(scanner.directory_reads(), 2u);
  for (const std::string& line : window_.Take()) {
    EXPECT_EQ(line.find("***"), std::string::npos) << line;
  }
  EXPECT_EQ(scanner.waiting(), 0u);
}

// Without events (a share that has none) the periodic reading is how files
// are found: files that come are claimed once it falls due, each once, and
// one that went between the reading and its turn is passed over silently.
TEST_F(InputScanBacklogTest, WithoutEventsThePeriodicReadingFindsTheFiles) {
  InputScanner scanner(FakeTicks, nullptr, /*use_events=*/false);
  EXPECT_TRUE(ClaimAll(scanner).empty());
  for (int n = 1; n <= 5; ++n) Request(n);
  EXPECT_TRUE(ClaimAll(scanner).empty());
  fake_now += InputScanner::kPollReadMs;
  std::string path;
  ASSERT_TRUE(scanner.ScanInput(config_, path));
  claims_.push_back(InFlightRequest::Adopt(path));
  // One file goes before its turn; another arrives, for the next reading.
  const std::string taken = path;
  const int gone = taken == Claimed(1) ? 2 : 1;
  fs::remove(in_ + Number(gone) + ".ENV");
  Request(6);
  std::vector<std::string> claimed = {taken};
  for (const std::string& more : ClaimAll(scanner)) claimed.push_back(more);
  EXPECT_EQ(claimed.size(), 4u);
  EXPECT_FALSE(testing::Exists(in_ + "00000006.log"));
  fake_now += InputScanner::kPollReadMs;
  for (const std::string& more : ClaimAll(scanner)) claimed.push_back(more);
  EXPECT_EQ(claimed.size(), 5u);
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(testing::Exists(Claimed(n)), n != gone) << n;
  for (const std::string& line : window_.Take()) {
    EXPECT_EQ(line.find("***"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace zemb
