// The real zembd beside request files another process holds open, and
// beside entries named like requests that are no regular files.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/file_holder.h"
#include "testing/test_support.h"
#include "testing/zembd_fixture.h"

namespace zemb {
namespace {

using testing::ChildProcess;
using testing::HostSimulator;
using testing::Occurrences;

constexpr double kStartSeconds = 20;
constexpr double kAnswerSeconds = 60;  // only bounds a broken run

std::string Number(int n) {
  char number[16];
  std::snprintf(number, sizeof number, "%08d", n);
  return number;
}

class ZembdHeldFilesTest : public testing::ZembdFixture {
 protected:
  std::string In(const std::string& name) const { return dir_ / ("in/" + name); }
  std::string Response(int n) const { return dir_ / ("out/" + Number(n) + ".rsp"); }
  bool Approved(int n) const {
    return testing::ReadFile(Response(n)).find("009-000 = 00\r\n") != std::string::npos;
  }
};

// Eleven requests held open by their writer (more than a pass tries, more
// than the server once kept track of) and entries that are no regular files:
// the valid requests beside them are answered, each held file is reported
// once however often it is tried, each odd entry once with its kind and left
// in place, the server stays up, and once released the eleven are answered.
TEST_F(ZembdHeldFilesTest, ElevenHeldFilesBesideValidRequests) {
  constexpr int kHeld = 11;
  HostSimulator host(hostsim_, dir_.path());
  ASSERT_GT(host.port(), 0) << host.process().Output();
  WriteSettings(host.port());
  std::vector<std::unique_ptr<testing::FileHolder>> holders;
  for (int n = 1; n <= kHeld; ++n) {
    SendRequest(dir_ / "in", n);
    holders.push_back(std::make_unique<testing::FileHolder>(In(Number(n) + ".ENV")));
    ASSERT_TRUE(holders.back()->holding()) << n << ": " << holders.back()->problem();
  }
  ASSERT_EQ(::mkfifo(In("00000050.ENV").c_str(), 0666), 0);
  ASSERT_EQ(::symlink((dir_ / "est.bin").c_str(), In("00000051.ENV").c_str()), 0);
  SendRequest(dir_ / "in", 42);

  std::unique_ptr<ChildProcess> zembd = StartZembd("zembd.out");
  ASSERT_TRUE(testing::WaitFor([&] { return testing::Exists(Response(42)); }, kAnswerSeconds))
      << zembd->Output();
  ASSERT_TRUE(testing::WaitFor(
      [&] { return Occurrences(zembd->Output(), "*** Erro ao renomear para ") == kHeld; },
      kAnswerSeconds))
      << zembd->Output();
  // One more request: the held files have been tried again meanwhile.
  SendRequest(dir_ / "in", 43);
  ASSERT_TRUE(testing::WaitFor([&] { return testing::Exists(Response(43)); }, kAnswerSeconds))
      << zembd->Output();
  EXPECT_TRUE(zembd->running());
  std::string output = zembd->Output();
  for (int n = 1; n <= kHeld; ++n) {
    EXPECT_EQ(Occurrences(output, "Arquivo " + In(Number(n) + ".ENV") + " encontrado"), 1u) << n;
    EXPECT_EQ(Occurrences(output, "*** Erro ao renomear para " + In(Number(n) + ".log")), 1u) << n;
    EXPECT_FALSE(testing::Exists(Response(n))) << n;
  }
  EXPECT_EQ(Occurrences(output, "\"" + In("00000050.ENV") + "\" (FIFO) ignorado"), 1u) << output;
  EXPECT_EQ(Occurrences(output, "\"" + In("00000051.ENV") + "\" (link simb\xC3\xB3lico) ignorado"),
            1u)
      << output;

  holders.clear();
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        for (int n = 1; n <= kHeld; ++n) {
          if (!testing::Exists(Response(n))) return false;
        }
        return true;
      },
      kAnswerSeconds))
      << zembd->Output();
  EXPECT_TRUE(zembd->running());
  output = zembd->Output();
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 42, 43}) {
    EXPECT_TRUE(Approved(n)) << n << ": " << testing::ReadFile(Response(n));
  }
  for (int n = 1; n <= kHeld; ++n) {
    EXPECT_EQ(Occurrences(output, "Arquivo " + In(Number(n) + ".ENV") + " encontrado"), 1u) << n;
  }
  EXPECT_EQ(host.Requests().size(), static_cast<size_t>(kHeld + 2));
  EXPECT_EQ(output.find("bloqueado"), std::string::npos) << output;
  EXPECT_EQ(Occurrences(output, "ignorado"), 2u) << output;
  struct stat st;
  ASSERT_EQ(::lstat(In("00000050.ENV").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat(In("00000051.ENV").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

}  // namespace
}  // namespace zemb
