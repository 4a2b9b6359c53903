#include "zemb/app/window/server_console.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "zemb/app/window/operator_texts.h"
#include "zemb/core/event_log.h"
#include "zemb/core/status_report.h"
#include "zemb/platform/command_line.h"
#include "zemb/platform/process.h"
#include "zemb/platform/single_instance.h"

namespace zemb {
namespace {

using Lines = std::vector<std::string>;

platform::LocalTime Today() { return {2026, 12, 17, 10, 0, 0, 0}; }

// The window list's lines, as the console passes them.
class ShownLines {
 public:
  ShownLines() {
    AttachWindowSink([this](const char* text) { lines_.emplace_back(text); });
  }
  ~ShownLines() { DetachWindowSink(); }
  Lines Take() {
    Lines taken;
    taken.swap(lines_);
    return taken;
  }

 private:
  Lines lines_;
};

std::string Contains(const Lines& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return line;
  }
  return "";
}

// A server stood in for by this test: the working directory's lock held,
// its log and status file written.
class ServerConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteFile(work_ / "zemb.ini", "[Diretorios]\r\nErrlog=log\r\n");
    std::filesystem::create_directory(work_ / "log");
    sources_.working_directory = work_.path();
    sources_.status_files = {run_ / "zembd.status", work_ / "zembd.status"};
  }

  void Hold() {
    std::string refusal;
    lock_ = platform::SingleInstanceLock::Acquire(work_.path(), &refusal);
    ASSERT_NE(lock_, nullptr) << refusal;
  }
  void Log(const std::string& message) {
    std::ofstream out(work_ / "log" + testing::kSeparator + "LT171226.txt",
                      std::ios::binary | std::ios::app);
    out << "10:00:00.000 " << message << "\r\n";
  }
  static void WriteStatus(const std::string& path, int64_t pid, uint64_t claimed) {
    StatusReport report;
    report.version = std::string(platform::Version());
    report.pid = pid;
    report.counters.claimed = claimed;
    report.counters.approved = claimed;
    testing::WriteFile(path, FormatStatusReport(report));
  }

  testing::TempDir work_;
  testing::TempDir run_;
  ServerConsole::Sources sources_;
  std::unique_ptr<platform::SingleInstanceLock> lock_;
  ShownLines shown_;
};

TEST_F(ServerConsoleTest, ShowsWhichServerItsLogLinesAndTheCountsOfItsStatusFile) {
  Hold();
  for (int n = 0; n < 30; ++n) Log("antes " + std::to_string(n));
  const int64_t me = platform::ProcessId();
  // Another server's status file first: the holder's counts are taken.
  WriteStatus(run_ / "zembd.status", me + 1, 99);
  WriteStatus(work_ / "zembd.status", me, 4);

  ServerConsole console(sources_, {}, &Today);
  console.Tick();
  Lines lines = shown_.Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Console do servidor ZEMB: processo " + std::to_string(me) + " em " +
                          work_.path() + ". Fechar esta janela n\xE3o encerra o servidor.");
  // Then the end of the day's log, as the server's own window shows it.
  ASSERT_EQ(lines.size(), size_t{1 + LogFollower::kBacklogLines});
  EXPECT_EQ(lines[1], " antes 10");
  EXPECT_EQ(lines.back(), " antes 29");
  ASSERT_EQ(console.server(), me);
  ASSERT_TRUE(console.counts().has_value());
  EXPECT_EQ(console.counts()->claimed, 4u);

  Log("Pedido 00000001.ENV aprovado");
  WriteStatus(work_ / "zembd.status", me, 5);
  console.Tick();
  EXPECT_EQ(shown_.Take(), Lines{" Pedido 00000001.ENV aprovado"});
  EXPECT_EQ(console.counts()->claimed, 5u);
}

// The lock released: the console says so, keeps no counts, and shows the
// server that takes the lock again with what it logs.
TEST_F(ServerConsoleTest, ServerStoppedThenStartedAgainIsShown) {
  Hold();
  const int64_t me = platform::ProcessId();
  WriteStatus(work_ / "zembd.status", me, 3);
  ServerConsole console(sources_, {}, &Today);
  console.Tick();
  shown_.Take();

  Log("*** Servidor encerrado: 3 pedido(s) conclu\xED"
      "do(s)");
  lock_.reset();
  console.Tick();
  EXPECT_EQ(shown_.Take(),
            (Lines{" *** Servidor encerrado: 3 pedido(s) conclu\xED"
                   "do(s)",
                   "*** Servidor ZEMB (processo " + std::to_string(me) + ") parado"}));
  EXPECT_FALSE(console.server().has_value());
  EXPECT_FALSE(console.counts().has_value());
  console.Tick();
  EXPECT_EQ(shown_.Take(), Lines{});

  Hold();
  Log("Servidor ZEMB V00.68");
  WriteStatus(work_ / "zembd.status", me, 0);
  console.Tick();
  Lines lines = shown_.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Servidor ZEMB iniciado novamente: processo " + std::to_string(me) + " em " +
                          work_.path());
  EXPECT_EQ(lines[1], " Servidor ZEMB V00.68");
  EXPECT_EQ(console.counts()->claimed, 0u);
}

// No holder at first (a service's directory, the service stopped): said
// once, then the server that comes is shown. A different holder between two
// ticks (a quick restart) is a stop and a start.
TEST_F(ServerConsoleTest, LateStartAndQuickRestart) {
  std::optional<int64_t> holder;
  ServerConsole console(
      sources_, [&] { return holder; }, &Today);
  console.Tick();
  EXPECT_EQ(shown_.Take(), Lines{"Console do servidor ZEMB em " + work_.path() +
                                 ": nenhum servidor em execu\xE7\xE3o. Fechar esta janela "
                                 "n\xE3o encerra o servidor."});
  console.Tick();
  EXPECT_EQ(shown_.Take(), Lines{});
  holder = 100;
  console.Tick();
  EXPECT_NE(Contains(shown_.Take(), "Console do servidor ZEMB: processo 100 "), "");
  holder = 200;
  console.Tick();
  Lines lines = shown_.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "*** Servidor ZEMB (processo 100) parado");
  EXPECT_EQ(lines[1].rfind("Servidor ZEMB iniciado novamente: processo 200 em ", 0), 0u);
}

TEST_F(ServerConsoleTest, ServerWithoutALogDirectorySaysOnlyCountsAreShown) {
  testing::WriteFile(work_ / "zemb.ini", "[Diretorios]\r\nEntrada=in\r\n");
  ServerConsole console(
      sources_, [] { return std::optional<int64_t>(7); }, &Today);
  console.Tick();
  Lines lines = shown_.Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], kConsoleNoLogLine);
}

// The probe of the working directory's lock: held, free, and what is not a
// lock file.
TEST(LockHolderTest, TellsAHeldLockWithoutTakingIt) {
  testing::TempDir dir;
  const std::string lock_path = dir / "zemb.lock";
  EXPECT_FALSE(platform::SingleInstanceLock::Holder(lock_path).has_value()) << "missing";
  {
    auto lock = platform::SingleInstanceLock::Acquire(dir.path());
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(platform::SingleInstanceLock::Holder(lock_path), platform::ProcessId());
    // Asking took nothing: the holder is still the only one.
    EXPECT_EQ(platform::SingleInstanceLock::Acquire(dir.path()), nullptr);
  }
  // Released: the file and its process id stay, the lock is free.
  ASSERT_TRUE(testing::Exists(lock_path));
  EXPECT_FALSE(platform::SingleInstanceLock::Holder(lock_path).has_value());
  auto again = platform::SingleInstanceLock::Acquire(dir.path());
  EXPECT_NE(again, nullptr);
  EXPECT_FALSE(platform::SingleInstanceLock::Holder(dir / "no-such.lock").has_value());
  EXPECT_FALSE(platform::SingleInstanceLock::Holder(dir.path()).has_value()) << "a directory";
}

}  // namespace
}  // namespace zemb
