// Request files others hold open, and entries named like requests that are
// no regular files: portable, so that the Windows build runs them too (there
// the holder is a Windows process and the renaming meets a sharing
// violation).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/file_holder.h"
#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/core/input_scan.h"
#include "zemb/core/requests_in_flight.h"
#include "zemb/core/server_config.h"
#include "zemb/platform/files.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;

std::atomic<uint32_t> fake_now{7000};
uint32_t FakeTicks() { return fake_now.load(); }

std::string Number(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "%08d", n);
  return name;
}

size_t Count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class InputScanHeldTest : public ::testing::Test {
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
  void TearDown() override {
    holders_.clear();
    claims_.clear();
  }

  std::string Request(int n) {
    const std::string path = in_ + Number(n) + ".ENV";
    testing::WriteFile(path, "000-000 = CRT\n001-000 = " + std::to_string(n) + "\n");
    return path;
  }
  std::string Claimed(int n) const { return in_ + Number(n) + ".log"; }
  void Hold(const std::string& path) {
    holders_.push_back(std::make_unique<testing::FileHolder>(path));
    ASSERT_TRUE(holders_.back()->holding()) << path << ": " << holders_.back()->problem();
  }
  // One pass after the wait the main loop would have made; a claim is taken
  // over as the server thread does.
  bool Pass(InputScanner& scanner, std::string& path) {
    fake_now += scanner.NextWaitMs();
    const bool claimed = scanner.ScanInput(config_, path);
    if (claimed) claims_.push_back(InFlightRequest::Adopt(path));
    return claimed;
  }

  testing::TempDir temp_;
  const std::string in_ = temp_ / "in" + testing::kSeparator;
  ServerConfig config_{temp_ / "zemb.ini"};
  testing::WindowLines window_;
  std::vector<std::unique_ptr<testing::FileHolder>> holders_;
  std::vector<InFlightRequest> claims_;
};

// More held files than a pass tries and than the table once held: the valid
// request beside them is claimed within two passes, each held file is
// reported once, none stops the scan, and each is claimed once released.
TEST_F(InputScanHeldTest, ElevenHeldFilesDoNotKeepAValidRequestWaiting) {
  constexpr int kHeld = InputScanner::kMaxFilesPerPass + 1;
  for (int n = 1; n <= kHeld; ++n) Hold(Request(n));
  Request(42);
  InputScanner scanner(FakeTicks);
  std::string path;
  std::vector<std::string> claimed;
  for (int pass = 0; pass < 2 && claimed.empty(); ++pass) {
    if (Pass(scanner, path)) claimed.push_back(path);
  }
  ASSERT_EQ(claimed, std::vector<std::string>{Claimed(42)});

  // A minute of passes: every held file found, refused and remembered.
  for (int pass = 0; pass < 300; ++pass) ASSERT_FALSE(Pass(scanner, path)) << pass;
  EXPECT_EQ(scanner.blocked().count(), kHeld);
  const std::vector<std::string> lines = window_.Take();
  for (int n = 1; n <= kHeld; ++n) {
    const std::string source = in_ + Number(n) + ".ENV";
    EXPECT_EQ(Count(lines, "Arquivo " + source + " encontrado"), 1u) << n;
    EXPECT_EQ(Count(lines, "*** Erro ao renomear para " + Claimed(n)), 1u) << n;
  }
  EXPECT_EQ(lines.size(), 2u * kHeld + 2u);  // and the valid one's two lines

  holders_.clear();
  std::vector<std::string> released;
  for (int pass = 0; pass < 3 * kHeld && released.size() < kHeld; ++pass) {
    if (Pass(scanner, path)) released.push_back(path);
  }
  std::sort(released.begin(), released.end());
  std::vector<std::string> expected;
  for (int n = 1; n <= kHeld; ++n) expected.push_back(Claimed(n));
  EXPECT_EQ(released, expected);
  EXPECT_EQ(scanner.blocked().count(), 0);
  for (const std::string& line : window_.Take()) {
    EXPECT_NE(line.find(" renomeado como "), std::string::npos) << line;
  }
}

// The first tries keep the pace of one per idle pause; past the limit of
// tries the file is reported once with how long it has been held, and
// tried at the slow pace from then on. (No change events here: a writer
// closing the file does not hurry its try.)
TEST_F(InputScanHeldTest, AFileHeldPastTheLimitIsReportedOnceAndTriedSlowly) {
  const std::string source = Request(1);
  Hold(source);
  InputScanner scanner(FakeTicks, nullptr, /*use_events=*/false);
  std::string path;
  ASSERT_FALSE(Pass(scanner, path));
  ASSERT_EQ(scanner.blocked().count(), 1);
  const uint32_t first_failure = fake_now;
  EXPECT_EQ(window_.Take(), (std::vector<std::string>{"Arquivo " + source + " encontrado",
                                                      "*** Erro ao renomear para " + Claimed(1)}));

  for (int retry = 1; retry <= InputScanner::kMaxTries; ++retry) {
    ASSERT_EQ(scanner.NextWaitMs(), InputScanner::kRetryIntervalMs) << retry;
    ASSERT_FALSE(Pass(scanner, path)) << retry;
  }
  EXPECT_TRUE(window_.Take().empty());
  ASSERT_FALSE(Pass(scanner, path));  // the try past the limit
  const uint32_t held_ms = fake_now - first_failure;
  EXPECT_EQ(held_ms, (InputScanner::kMaxTries + 1) * InputScanner::kRetryIntervalMs);
  EXPECT_EQ(window_.Take(),
            std::vector<std::string>{"*** Arquivo " + source + " em grava\xE7\xE3o h\xE1 " +
                                     std::to_string(held_ms / 1000) + " s"});

  // Two slow tries later, nothing more logged.
  const uint32_t slow_start = fake_now;
  while (fake_now - slow_start < 2 * InputScanner::kSlowRetryMs) ASSERT_FALSE(Pass(scanner, path));
  EXPECT_TRUE(window_.Take().empty());
  const uint32_t last_try = slow_start + 2 * InputScanner::kSlowRetryMs;
  ASSERT_EQ(fake_now, last_try);

  // Released: claimed at its next slow try, not before.
  holders_.clear();
  fake_now = last_try + InputScanner::kSlowRetryMs - 1;
  EXPECT_FALSE(scanner.ScanInput(config_, path));
  fake_now += 1;
  ASSERT_TRUE(Pass(scanner, path));
  EXPECT_EQ(path, Claimed(1));
  EXPECT_EQ(window_.Take(), std::vector<std::string>{source + " renomeado como " + Claimed(1)});
  EXPECT_EQ(scanner.blocked().count(), 0);
}

// A held file that someone else removes is forgotten: the table keeps only
// files that are there.
TEST_F(InputScanHeldTest, AHeldFileRemovedByOthersIsForgotten) {
  const std::string source = Request(1);
  Hold(source);
  InputScanner scanner(FakeTicks);
  std::string path;
  ASSERT_FALSE(Pass(scanner, path));
  ASSERT_EQ(scanner.blocked().count(), 1);
  holders_.clear();
  fs::remove(source);
  ASSERT_FALSE(Pass(scanner, path));
  EXPECT_EQ(scanner.blocked().count(), 0);
}

// A directory named like a request (the kind every system can make) is
// reported once with its kind and left in place, whatever the passes; once
// another kind stands under the name, that is reported too.
TEST_F(InputScanHeldTest, ADirectoryNamedLikeARequestIsReportedOnceAndLeftAlone) {
  const std::string odd = in_ + Number(1) + ".ENV";
  fs::create_directory(odd);
  testing::WriteFile(odd + testing::kSeparator + "inside", "x");
  Request(2);
  InputScanner scanner(FakeTicks);
  std::string path;
  ASSERT_TRUE(Pass(scanner, path));
  EXPECT_EQ(path, Claimed(2));
  for (int pass = 0; pass < 5; ++pass) {
    fake_now += InputScanner::kFullReadMs;  // a whole reading each time
    ASSERT_FALSE(Pass(scanner, path));
  }
  const std::string reported =
      "*** Tipo de Arquivo Invalido: \"" + odd + "\" (diret\xF3rio) ignorado";
  EXPECT_EQ(Count(window_.lines(), reported), 1u);
  EXPECT_TRUE(fs::is_directory(odd));
  EXPECT_EQ(testing::ReadFile(odd + testing::kSeparator + "inside"), "x");
  EXPECT_EQ(scanner.special_files(), 1u);

  // Gone: forgotten; back: reported again.
  fs::remove_all(odd);
  fake_now += InputScanner::kFullReadMs;
  ASSERT_FALSE(Pass(scanner, path));
  EXPECT_EQ(scanner.special_files(), 0u);
  fs::create_directory(odd);
  fake_now += InputScanner::kFullReadMs;
  ASSERT_FALSE(Pass(scanner, path));
  EXPECT_EQ(Count(window_.lines(), reported), 2u);
}

}  // namespace
}  // namespace zemb
