// The real zembd with requests held at zemb-hostsim while its settings file
// is edited: in place (cut to nothing, then written again) and to another
// output directory.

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
#include "testing/test_support.h"
#include "testing/zembd_fixture.h"

namespace zemb {
namespace {

using testing::ChildProcess;
using testing::HostSimulator;
using testing::Occurrences;

constexpr double kStartSeconds = 20;
constexpr double kBurstSeconds = 90;

// The refusal's end, as zembd's standard output shows it (UTF-8) and as the
// daily log holds it (Windows-1252).
constexpr char kKeptUtf8[] =
    "; mantidas as configura\xC3\xA7\xC3\xB5"
    "es em uso";
constexpr char kKeptLog[] =
    "; mantidas as configura\xE7\xF5"
    "es em uso";

std::string Number(int n) {
  char number[16];
  std::snprintf(number, sizeof number, "%08d", n);
  return number;
}

class ZembdSettingsTest : public testing::ZembdFixture {
 protected:
  // Requests `first`..`last` into in/ at once.
  void Burst(int first, int last) {
    for (int n = first; n <= last; ++n) SendRequest(dir_ / "in", n);
  }

  bool AllAnswered(const std::string& out, int first, int last) {
    for (int n = first; n <= last; ++n) {
      if (!testing::Exists(dir_ / (out + "/" + Number(n) + ".rsp"))) return false;
    }
    return true;
  }

  // Every request `first`..`last` approved in `out`.
  void ExpectApproved(const std::string& out, int first, int last) {
    for (int n = first; n <= last; ++n) {
      const std::string text = testing::ReadFile(dir_ / (out + "/" + Number(n) + ".rsp"));
      EXPECT_NE(text.find("009-000 = 00\r\n"), std::string::npos) << n << ": " << text;
    }
  }

  // Answer files (".sta", ".rsp") in `dir`.
  static size_t AnswerFiles(const std::string& dir) {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".sta" || ext == ".rsp") ++count;
    }
    return count;
  }

  // The daily log files, one after the other.
  std::string DailyLog() {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "log")) {
      text += testing::ReadFile(entry.path().string());
    }
    return text;
  }
};

// zemb.ini cut to nothing while 200 requests wait at the host, and written
// again in place once the server has looked at the empty file (TOutIni=1):
// the empty file is refused, once, in the log and on standard error; the
// settings in use stay; every answer reaches out/, each request reached
// the host once, and the server serves on.
TEST_F(ZembdSettingsTest, AnInPlaceRewriteDuringABurstLosesNoAnswer) {
  constexpr int kRequests = 200;
  const std::string hold = dir_ / "hold";
  testing::WriteFile(hold, "");
  HostSimulator host(hostsim_, dir_.path(), {"--hold-file", hold});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.check_seconds = 1, .answer_seconds = 120, .sweep = true});
  const std::string settings = testing::ReadFile(dir_ / "zemb.ini");
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Pedidos em andamento", kStartSeconds)) << zembd->Output();
  Burst(1, kRequests);
  ASSERT_TRUE(testing::WaitFor([&] { return host.Requests().size() == kRequests; }, kBurstSeconds))
      << zembd->Output();

  std::filesystem::resize_file(dir_ / "zemb.ini", 0);
  ASSERT_TRUE(zembd->WaitForOutput(kKeptUtf8, kStartSeconds)) << zembd->Output();
  // Written again into the same file, as an editor that saves in place.
  {
    std::FILE* file = std::fopen((dir_ / "zemb.ini").c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(settings.data(), 1, settings.size(), file), settings.size());
    ASSERT_EQ(std::fclose(file), 0);
  }
  std::filesystem::remove(hold);
  ASSERT_TRUE(testing::WaitFor([&] { return AllAnswered("out", 1, kRequests); }, kBurstSeconds))
      << zembd->Output();
  ExpectApproved("out", 1, kRequests);
  EXPECT_EQ(host.Requests().size(), static_cast<size_t>(kRequests));
  EXPECT_EQ(AnswerFiles(dir_.path()), 0u);

  // Still serving, with the settings written again.
  SendRequest(dir_ / "in", kRequests + 1);
  ASSERT_TRUE(testing::WaitFor([&] { return AllAnswered("out", kRequests + 1, kRequests + 1); },
                               kStartSeconds))
      << zembd->Output();
  EXPECT_TRUE(zembd->running());
  const std::string output = zembd->Output();
  EXPECT_EQ(output.find("Nenhuma 'url'"), std::string::npos) << output;
  EXPECT_EQ(output.find("*ZEMB*"), std::string::npos) << output;
  // Said once for the empty file, in the log and on standard error (both in
  // zembd.out); never a line per look.
  const std::string refusal =
      "./zemb.ini: no host address: no url, url1, url2 or url3 of 2 or "
      "more characters in [End0] to [End2]; no establishment file: no "
      "path of 4 or more characters in [PEstab] or [par0] to [par2]";
  EXPECT_EQ(Occurrences(DailyLog(), refusal + kKeptLog), 1u) << DailyLog();
  EXPECT_EQ(Occurrences(output, "*** " + refusal + kKeptUtf8), 1u) << output;
  EXPECT_EQ(Occurrences(output, "zembd: " + refusal + kKeptUtf8), 1u) << output;
}

// Saida changed while requests wait at the host: their status and answers
// stay in the output directory they were claimed for; a request claimed
// after the change is answered in the new one.
TEST_F(ZembdSettingsTest, AnswersLandInTheOutputDirectoryTheirRequestWasClaimedFor) {
  constexpr int kRequests = 20;
  const std::string hold = dir_ / "hold";
  testing::WriteFile(hold, "");
  HostSimulator host(hostsim_, dir_.path(), {"--hold-file", hold});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port(), {.check_seconds = 1, .answer_seconds = 120});
  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Pedidos em andamento", kStartSeconds)) << zembd->Output();
  Burst(1, kRequests);
  ASSERT_TRUE(testing::WaitFor([&] { return host.Requests().size() == kRequests; }, kBurstSeconds))
      << zembd->Output();

  std::filesystem::create_directory(dir_ / "out2");
  WriteSettings(host.port(), {.out = dir_ / "out2", .check_seconds = 1, .answer_seconds = 120});
  // One request after another until one is claimed under the new settings
  // (its status file in out2/).
  int later = kRequests;
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        SendRequest(dir_ / "in", ++later);
        const std::string name = Number(later) + ".sta";
        testing::WaitFor(
            [&] {
              return testing::Exists(dir_ / ("out/" + name)) ||
                     testing::Exists(dir_ / ("out2/" + name));
            },
            kStartSeconds);
        return testing::Exists(dir_ / ("out2/" + name));
      },
      kStartSeconds))
      << zembd->Output();

  std::filesystem::remove(hold);
  ASSERT_TRUE(testing::WaitFor(
      [&] { return AllAnswered("out", 1, kRequests) && AllAnswered("out2", later, later); },
      kBurstSeconds))
      << zembd->Output();
  ExpectApproved("out", 1, kRequests);
  ExpectApproved("out2", later, later);
  for (int n = 1; n <= kRequests; ++n) {
    EXPECT_FALSE(testing::Exists(dir_ / ("out2/" + Number(n) + ".rsp"))) << n;
    EXPECT_FALSE(testing::Exists(dir_ / ("out2/" + Number(n) + ".sta"))) << n;
  }
  EXPECT_EQ(AnswerFiles(dir_ / "out2"), 2u);  // the later request's status and answer
}

}  // namespace
}  // namespace zemb
