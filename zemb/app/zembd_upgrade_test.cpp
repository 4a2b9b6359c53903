// The real zembd across versions: the journal of the previous version read
// and converted, a journal of a newer version refused with the way back,
// --drain leaving no journal, and a live server of an earlier version in
// the same working directory (no lock of it this version sees) keeping a
// second one from starting (Linux).

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/run_program.h"
#include "testing/test_support.h"
#include "testing/zembd_fixture.h"
#include "zemb/core/request_journal.h"
#include "zemb/platform/process.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::ExitedWith;
using testing::Occurrences;

constexpr double kStartSeconds = 20;
// Start-up wait, then a server-level failure's 10 s before the exit.
constexpr double kFailureSeconds = 60;

std::string Name(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "%08d", n);
  return name;
}

// The status file of a running 1.0.0 server, as that version wrote it.
std::string OldStatusFile(int64_t pid) {
  return "zemb-status 1\nversion 1.0.0\npid " + std::to_string(pid) +
         "\nuptime_s 3600\nclaimed 12\napproved 10\ndeclined 1\nnegative_validation 1\n"
         "negative_establishment 0\nnegative_connect 0\nnegative_send 0\nnegative_receive 0\n"
         "negative_other 0\nin_flight 0\nlatency_window_s 300\nlatency_samples 11\n"
         "latency_p50_ms 40\nlatency_p99_ms 90\n";
}

class ZembdUpgradeTest : public testing::ZembdFixture {
 protected:
  void SetUp() override {
    ZembdFixture::SetUp();
    // Relative exchange directories: the journal fixtures name their files so.
    WriteSettings(1, {.in = "in", .out = "out"});
  }
  std::string Out(int n, const char* extension) const {
    return dir_ / ("out/" + Name(n) + "." + extension);
  }
  // Request <n> claimed: under its "<n>.log" name in in/.
  void Claimed(int n) {
    SendRequest(dir_ / "in", n);
    fs::rename(dir_ / ("in/" + Name(n) + ".ENV"), dir_ / ("in/" + Name(n) + ".log"));
  }
  void PutJournal(const std::string& bytes) {
    fs::create_directory(dir_ / "zemb-journal");
    ::chmod((dir_ / "zemb-journal").c_str(), 0700);
    testing::WriteFile(dir_ / "zemb-journal/journal", bytes);
  }
  std::string DailyLog() {
    std::string text;
    for (const auto& entry : fs::directory_iterator(dir_ / "log")) {
      text += testing::ReadFile(entry.path().string());
    }
    return text;
  }
  testing::ProgramRun Run(std::vector<std::string> args,
                          std::vector<std::pair<std::string, std::string>> env = {}) {
    testing::RunOptions options;
    options.cwd = dir_.path();
    // `env` first: of two settings of a name the first counts.
    options.set = std::move(env);
    options.set.emplace_back("XDG_RUNTIME_DIR", dir_ / "run");
    options.seconds = kFailureSeconds;
    args.insert(args.begin(), zembd_);
    return testing::RunProgram(args, options);
  }
};

const char kPreviousResponse[] =
    "000-000 = CRT\r\n001-000 = 2\r\n009-000 = 00\r\n030-000 = APROVADA\r\n999-999 = \r\n";

// The journal 1.0.0's later builds wrote (format 2, testing/journal): its
// held requests are answered once, the answer it kept as it was, and the
// journal is converted with the line the README promises.
TEST_F(ZembdUpgradeTest, PreviousVersionsJournalIsAnsweredAndConverted) {
  for (int n = 1; n <= 3; ++n) Claimed(n);
  PutJournal(testing::ReadFile(ZEMB_SOURCE_DIR "/testing/journal/format-2.journal"));

  auto zembd = StartZembd("zembd.out");
  ASSERT_TRUE(zembd->WaitForOutput("Di\xC3\xA1rio de pedidos convertido: 3 registros de "
                                   "./zemb-journal",
                                   kStartSeconds))
      << zembd->Output();
  ASSERT_TRUE(testing::WaitFor(
      [&] {
        return testing::Exists(Out(1, "rsp")) && testing::Exists(Out(2, "rsp")) &&
               testing::Exists(Out(3, "rsp"));
      },
      kStartSeconds))
      << zembd->Output();
  EXPECT_EQ(testing::ReadFile(Out(2, "rsp")), kPreviousResponse);
  for (int n : {1, 3}) {
    EXPECT_NE(testing::ReadFile(Out(n, "rsp")).find("\r\n009-000 = 85\r\n"), std::string::npos)
        << n;
    EXPECT_TRUE(testing::Exists(Out(n, "sta"))) << n;
  }
  EXPECT_FALSE(testing::Exists(Out(4, "rsp")));
  EXPECT_EQ(Occurrences(DailyLog(), "Di\xE1rio de pedidos convertido: 3 registros de ./zemb-journal"),
            1u)
      << DailyLog();

  zembd->Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(zembd->WaitExit(kStartSeconds), 0)) << zembd->Output();
  const std::string journal = testing::ReadFile(dir_ / "zemb-journal/journal");
  EXPECT_EQ(journal.substr(0, journal.find('\n') + 1),
            "zemb-journal " + std::to_string(RequestJournal::kFormat) + "\n");
  std::map<std::string, JournalRecord> records;
  ASSERT_TRUE(RequestJournal::ReadOpenRecords(dir_ / "zemb-journal", records));
  EXPECT_TRUE(records.empty());
}

// A journal of a newer version: the server does not start, says so in its
// daily log and on standard error with the way back, and leaves the
// journal as it is.
TEST_F(ZembdUpgradeTest, NewerFormatJournalIsRefusedWithTheWayBack) {
  const std::string newer = "zemb-journal " + std::to_string(RequestJournal::kFormat + 1) +
                            "\nE0000000000000000\nwhatever a later version writes\n";
  PutJournal(newer);
  const testing::ProgramRun run = Run({});
  EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
  const std::string said = "*** Di\xC3\xA1rio de pedidos de formato mais novo (" +
                           std::to_string(RequestJournal::kFormat + 1) +
                           "; esta vers\xC3\xA3o l\xC3\xAA at\xC3\xA9 o " +
                           std::to_string(RequestJournal::kFormat) + "): ./zemb-journal/journal";
  const std::string way_back =
      "Para voltar a esta vers\xC3\xA3o, rode \"zembd --drain\" com a vers\xC3\xA3o que o gravou";
  EXPECT_NE(run.err.find("zembd: " + said + ". " + way_back), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("zembd: *** Erro ao abrir o di\xC3\xA1rio de pedidos!"), std::string::npos)
      << run.err;
  EXPECT_EQ(Occurrences(DailyLog(), "*** Di\xE1rio de pedidos de formato mais novo ("), 1u)
      << DailyLog();
  EXPECT_EQ(Occurrences(DailyLog(), "rode \"zembd --drain\" com a vers\xE3o que o gravou"), 1u);
  EXPECT_EQ(testing::ReadFile(dir_ / "zemb-journal/journal"), newer);
}

// --drain: every request the journal holds is answered, the journal goes,
// and nothing new is served; beside a running server it refuses.
TEST_F(ZembdUpgradeTest, DrainAnswersWhatTheJournalHoldsAndRemovesIt) {
  for (int n = 1; n <= 3; ++n) Claimed(n);
  PutJournal(testing::ReadFile(ZEMB_SOURCE_DIR "/testing/journal/format-2.journal"));
  SendRequest(dir_ / "in", 5);  // waiting: for the version that serves next

  const testing::ProgramRun run = Run({"--drain"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  EXPECT_NE(run.out.find("Di\xC3\xA1rio de pedidos esvaziado e removido: ./zemb-journal"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(testing::ReadFile(Out(2, "rsp")), kPreviousResponse);
  for (int n : {1, 3}) {
    EXPECT_NE(testing::ReadFile(Out(n, "rsp")).find("\r\n009-000 = 85\r\n"), std::string::npos)
        << n;
  }
  EXPECT_FALSE(testing::Exists(dir_ / "zemb-journal/journal"));
  EXPECT_FALSE(testing::Exists(dir_ / "zemb-journal/reserve"));
  // Nothing served: the waiting request is as it came.
  EXPECT_TRUE(testing::Exists(dir_ / ("in/" + Name(5) + ".ENV")));
  EXPECT_FALSE(testing::Exists(Out(5, "sta")));
  EXPECT_FALSE(testing::Exists(dir_ / "run/zembd.status"));

  // Nothing left to drain: done again at once.
  const testing::ProgramRun again = Run({"--drain"});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_FALSE(testing::Exists(dir_ / "zemb-journal/journal"));

  // Beside a server of this working directory: refused.
  auto server = StartZembd("server.out");
  ASSERT_TRUE(server->WaitForOutput("Pedidos em andamento", kStartSeconds)) << server->Output();
  const testing::ProgramRun refused = Run({"--drain"});
  EXPECT_EQ(refused.exit_code, 1) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("another server holds the lock"), std::string::npos) << refused.err;
  EXPECT_TRUE(testing::Exists(dir_ / "zemb-journal/journal"));
  server->Signal(SIGTERM);
  EXPECT_TRUE(ExitedWith(server->WaitExit(kStartSeconds), 0)) << server->Output();
}

// A live server of an earlier version (a program named zembd whose status
// file, as 1.0.0 wrote it, is where this version looks) serving the same
// working directory keeps this one from starting; the status file of a
// server of another directory, of one that ended, or of another program
// does not.
TEST_F(ZembdUpgradeTest, LiveServerOfTheSameWorkingDirectoryIsRefused) {
  // The earlier server: any long-running program under the name zembd.
  fs::create_directories(dir_ / "earlier");
  fs::create_directories(dir_ / "elsewhere");
  fs::copy_file("/bin/sleep", dir_ / "earlier/zembd");
  fs::create_directories(dir_ / "session");
  ::chmod((dir_ / "session").c_str(), 0700);

  enum Where { kWorkingDirectory, kSession };
  enum Who { kZembdHere, kZembdElsewhere, kEnded, kOtherProgram };
  struct Case {
    const char* what;
    Where where;
    Who who;
    bool refused;
  } cases[] = {
      {"status file in the working directory", kWorkingDirectory, kZembdHere, true},
      {"status file in the session's runtime directory", kSession, kZembdHere, true},
      {"a zembd of another working directory", kSession, kZembdElsewhere, false},
      {"a zembd that has ended", kWorkingDirectory, kEnded, false},
      {"a process that is no zembd", kSession, kOtherProgram, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ChildProcess> earlier;
    int64_t pid = platform::ProcessId();
    if (c.who != kOtherProgram) {
      testing::SpawnOptions options;
      options.cwd = c.who == kZembdElsewhere ? dir_ / "elsewhere" : dir_.path();
      earlier = std::make_unique<ChildProcess>(
          std::vector<std::string>{dir_ / "earlier/zembd", "600"}, dir_ / "earlier.out", options);
      ASSERT_TRUE(earlier->running());
      pid = earlier->pid();
      if (c.who == kEnded) {
        earlier->Signal(SIGKILL);
        earlier->WaitExit(kStartSeconds);
      }
    }
    const std::string status =
        c.where == kWorkingDirectory ? dir_ / "zembd.status" : dir_ / "session/zembd.status";
    testing::WriteFile(status, OldStatusFile(pid));
    fs::remove_all(dir_ / "zemb-journal");
    fs::remove(dir_ / "run/zembd.status");
    fs::remove_all(dir_ / "log");
    fs::create_directory(dir_ / "log");

    // This server: a runtime directory of its own, the session's beside it.
    const std::vector<std::pair<std::string, std::string>> env = {
        {"RUNTIME_DIRECTORY", dir_ / "run"}, {"XDG_RUNTIME_DIR", dir_ / "session"}};
    if (c.refused) {
      const testing::ProgramRun run = Run({}, env);
      EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
      const std::string said = "*** Outro servidor (zembd 1.0.0, processo " + std::to_string(pid) +
                               ", " + status + ") atende o diret";
      EXPECT_NE(run.err.find("zembd: " + said + "\xC3\xB3rio de trabalho " + dir_.path() +
                             ": este n\xC3\xA3o inicia"),
                std::string::npos)
          << run.err;
      EXPECT_EQ(Occurrences(DailyLog(), said + "\xF3rio de trabalho"), 1u) << DailyLog();
      // Its status file is left to it, and no journal is opened.
      EXPECT_EQ(testing::ReadFile(status), OldStatusFile(pid));
      EXPECT_FALSE(testing::Exists(dir_ / "run/zembd.status"));
      EXPECT_FALSE(testing::Exists(dir_ / "zemb-journal"));
    } else {
      auto zembd = StartZembd("zembd.out", env);
      ASSERT_TRUE(zembd->WaitForOutput("Pedidos em andamento", kStartSeconds)) << zembd->Output();
      zembd->Signal(SIGTERM);
      EXPECT_TRUE(ExitedWith(zembd->WaitExit(kStartSeconds), 0)) << zembd->Output();
      EXPECT_EQ(zembd->Output().find("Outro servidor"), std::string::npos) << zembd->Output();
    }
    fs::remove(status);
    fs::remove(dir_ / "zembd.out");
  }
}

}  // namespace
}  // namespace zemb
