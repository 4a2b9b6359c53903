// The main loop's pacing and its claim path, with the input scan's clock and
// wait replaced: the fake wait advances the fake clock by what the loop asked
// for, so the tests see how long the loop would have waited, never how long
// it took.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/child_process.h"
#include "testing/file_holder.h"
#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/app/server_thread.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/input_scan.h"
#include "zemb/core/request_journal.h"
#include "zemb/core/system_events.h"
#include "zemb/platform/command_line.h"
#include "zemb/platform/files.h"

namespace zemb {
namespace {

using testing::WaitFor;

// What the loop did, in order: "claim <name>" or "wait <ms>".
std::mutex record_lock;
std::vector<std::string> record;
std::atomic<uint32_t> fake_now{50000};

void Note(const std::string& what) {
  std::lock_guard<std::mutex> guard(record_lock);
  record.push_back(what);
}

std::vector<std::string> Record() {
  std::lock_guard<std::mutex> guard(record_lock);
  return record;
}

uint32_t FakeTicks() { return fake_now.load(); }

void FakeWait(uint32_t ms) {
  Note("wait " + std::to_string(ms));
  fake_now += ms;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));  // spares the CPU
}

size_t Count(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.rfind(prefix, 0) == 0;
  return n;
}

// The events reported for the system's event log, from any thread.
class EventRecorder {
 public:
  using Event = std::pair<SystemEvent, std::vector<std::string>>;
  EventRecorder() {
    AttachSystemEventSink([this](SystemEvent event, const std::vector<std::string>& texts) {
      std::lock_guard<std::mutex> guard(lock_);
      events_.emplace_back(event, texts);
    });
  }
  ~EventRecorder() { DetachSystemEventSink(); }
  EventRecorder(const EventRecorder&) = delete;
  EventRecorder& operator=(const EventRecorder&) = delete;

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<Event> events_;
};

class ServerLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(dir_ / "in");
    std::filesystem::create_directory(dir_ / "out");
    {
      std::lock_guard<std::mutex> guard(record_lock);
      record.clear();
    }
  }
  void TearDown() override { Stop(); }

  // Nobody listens on the host port: every request is answered negatively.
  void Start(int tout_ini = 10, const std::string& host = "[End0]\nurl=127.0.0.1\nPort=1\n") {
    testing::WriteFile(dir_ / "zemb.ini", "[Tempos]\nTOutIni=" + std::to_string(tout_ini) +
                                              "\nTOutCnx=1\n[Diretorios]\nEntrada=" +
                                              (dir_ / "in") + "\nSaida=" + (dir_ / "out") + "\n" +
                                              host + "[PEstab]\npar0=/nonexistent\n");
    ServerOptions options;
    options.settings_path = dir_ / "zemb.ini";
    options.start_delay_ms = 0;
    options.fatal_delay_ms = 0;
    options.stop = &stop_;
    options.drain_on_stop = drain_;
    options.ticks = FakeTicks;
    options.wait = FakeWait;
    options.after_claim = [this](const std::string& path) {
      Note("claim " + std::filesystem::path(path).filename().string());
      if (after_claim_) after_claim_(path);
    };
    thread_ = std::thread([this, options] {
      ServerMain(options);
      ended_ = true;
    });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    ended_by_itself_ = ended_.load();
    stop_ = true;
    thread_.join();
  }

  std::string In(const std::string& name) const { return dir_ / ("in/" + name); }
  std::string Out(const std::string& name) const { return dir_ / ("out/" + name); }
  void Request(long long n) {
    char name[32];
    std::snprintf(name, sizeof name, "%08lld", n);
    testing::WriteFile(In(std::string(name) + ".ENV"),
                       "000-000 = CRT\n001-000 = " + std::to_string(n) +
                           "\n003-000 = 100\n011-000 = 99\n999-999 = \n");
  }
  bool Waited(size_t waits) {
    return WaitFor([&] { return Count(Record(), "wait ") >= waits; }, 30);
  }

  testing::TempDir dir_;
  testing::WindowLines window_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ended_{false};
  bool ended_by_itself_ = false;  // ended before Stop() asked it to
  bool drain_ = false;
  std::function<void(const std::string&)> after_claim_;
  std::thread thread_;
};

TEST_F(ServerLoopTest, NoPauseAfterAPassThatClaimed) {
  for (int n = 1; n <= 3; ++n) Request(n);
  Start();
  ASSERT_TRUE(Waited(3));
  Stop();
  std::vector<std::string> done = Record();
  ASSERT_GE(done.size(), 6u);
  // Three passes in a row, each claiming; the waits come only after.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(done[i].rfind("claim ", 0), 0u) << done[i];
  for (size_t i = 3; i < done.size(); ++i) {
    EXPECT_EQ(done[i], "wait " + std::to_string(InputScanner::kIdlePauseMs));
  }
  for (int n = 1; n <= 3; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%08d.rsp", n);
    EXPECT_TRUE(WaitFor([&] { return testing::Exists(Out(name)); }, 30)) << name;
  }
}

// A stop right after a claim that took others with it (their records
// flushed with its own): the request started is answered, those no worker
// took go back to their names for the next run, and no record is left open.
TEST_F(ServerLoopTest, RequestsClaimedAheadGoBackAtAStop) {
  for (int n = 1; n <= 5; ++n) Request(n);
  drain_ = true;
  after_claim_ = [this](const std::string&) { stop_ = true; };
  Start();
  thread_.join();
  std::vector<std::string> done = Record();
  ASSERT_EQ(Count(done, "claim "), 1u);
  const std::string answered = done.front().substr(6, 8);
  EXPECT_TRUE(testing::Exists(Out(answered + ".rsp")));
  std::vector<std::string> lines = window_.lines();
  EXPECT_EQ(Count(lines, "*** Pedido devolvido: "), 4u);
  for (int n = 1; n <= 5; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%08d", n);
    SCOPED_TRACE(name);
    EXPECT_EQ(testing::Exists(In(std::string(name) + ".ENV")), answered != name);
    EXPECT_FALSE(testing::Exists(In(std::string(name) + ".log")) && answered != name);
  }
  std::map<std::string, JournalRecord> records;
  ASSERT_TRUE(RequestJournal::ReadOpenRecords(dir_ / RequestJournal::kDirectoryName, records));
  EXPECT_TRUE(records.empty());
}

// TOutIni=0 looks at the settings on every pass, yet an idle loop still
// waits the whole pause between passes.
TEST_F(ServerLoopTest, LookingAtTheSettingsOnEveryPassStillPauses) {
  Start(0);
  ASSERT_TRUE(Waited(20));
  Stop();
  for (const std::string& what : Record()) {
    EXPECT_EQ(what, "wait " + std::to_string(InputScanner::kIdlePauseMs));
  }
}

// Held open for good: one try per pause, as a loop that paused 200 ms
// between passes made, up to the limit of tries (601 pauses after the first
// try); then the file is reported once and the server goes on, trying it at
// the slow pace, and answers a request that arrives meanwhile.
TEST_F(ServerLoopTest, AFileHeldOpenPastTheLimitOfTriesIsReportedOnceAndTheServerGoesOn) {
  Request(1);
  testing::FileHolder writer(In("00000001.ENV"));
  ASSERT_TRUE(writer.holding()) << writer.problem();
  const uint32_t start = fake_now;
  Start();
  const std::string held = "*** Arquivo " + In("00000001.ENV") + " em grava\xE7\xE3o h\xE1 ";
  ASSERT_TRUE(WaitFor([&] { return Count(window_.lines(), held) == 1; }, 60));
  const uint32_t reported_at = fake_now;
  std::vector<std::string> done = Record();
  EXPECT_EQ(Count(done, "claim "), 0u);
  ASSERT_GE(done.size(), static_cast<size_t>(InputScanner::kMaxTries + 1));
  for (size_t i = 0; i <= static_cast<size_t>(InputScanner::kMaxTries); ++i) {
    EXPECT_EQ(done[i], "wait " + std::to_string(InputScanner::kRetryIntervalMs)) << i;
  }
  EXPECT_GE(reported_at - start, (InputScanner::kMaxTries + 1) * 200u);
  EXPECT_EQ(Count(window_.lines(), held + "120 s"), 1u);

  // A minute more of the slow pace, then a request beside it.
  ASSERT_TRUE(WaitFor([&] { return fake_now - reported_at > 60000; }, 60));
  Request(2);
  EXPECT_TRUE(WaitFor([&] { return testing::Exists(Out("00000002.rsp")); }, 30));
  Stop();
  EXPECT_FALSE(ended_by_itself_);
  std::vector<std::string> lines = window_.lines();
  EXPECT_EQ(Count(lines, "Arquivo " + In("00000001.ENV") + " encontrado"), 1u);
  EXPECT_EQ(Count(lines, "*** Erro ao renomear para " + In("00000001.log")), 1u);
  EXPECT_EQ(Count(lines, held), 1u);
  EXPECT_EQ(Count(lines, "*** Erro Arquivo bloqueado"), 0u);
}

// The claimed name is swapped between the claim and the opening: a FIFO
// (which would hang a blocking open) or a link to a file outside. Neither is
// read, both are removed, the target is untouched, and the loop goes on.
TEST_F(ServerLoopTest, AClaimSwappedForAFifoOrALinkIsRemovedAndTheLoopGoesOn) {
  const std::string outside = dir_ / "outside.txt";
  const std::string secret =
      "000-000 = CRT\n001-000 = 2\n003-000 = SEGREDO\n011-000 = 99\n999-999 = \n";
  testing::WriteFile(outside, secret);
  after_claim_ = [&](const std::string& path) {
    if (path.find("00000001.log") != std::string::npos) {
      ::unlink(path.c_str());
      ::mkfifo(path.c_str(), 0666);
    } else if (path.find("00000002.log") != std::string::npos) {
      ::unlink(path.c_str());
      ::symlink(outside.c_str(), path.c_str());
    }
  };
  Request(1);
  Request(2);
  Start();
  ASSERT_TRUE(
      WaitFor([&] { return Count(Record(), "claim ") == 2 && Count(Record(), "wait ") > 0; }, 30));
  Request(3);
  EXPECT_TRUE(WaitFor([&] { return testing::Exists(Out("00000003.rsp")); }, 30));
  Stop();

  for (const char* name : {"00000001.log", "00000002.log"}) {
    struct stat st;
    EXPECT_NE(::lstat(In(name).c_str(), &st), 0) << name;
    EXPECT_EQ(
        Count(window_.lines(), std::string("*** Tipo de Arquivo Invalido: \"") + In(name) + "\""),
        1u);
  }
  EXPECT_EQ(testing::ReadFile(outside), secret);
  EXPECT_FALSE(testing::Exists(Out("00000001.sta")));
  EXPECT_FALSE(testing::Exists(Out("00000002.sta")));
  EXPECT_FALSE(testing::Exists(Out("00000002.rsp")));
}

// Too few lines to answer, even negatively: no answer files, as ever, but
// the log says which request was given up and why.
TEST_F(ServerLoopTest, ARequestTooShortToAnswerIsLogged) {
  testing::WriteFile(In("00000001.ENV"), "000-000 = CRT\n001-000 = 1\n999-999 = \n");
  Start();
  const std::string expected =
      "*** Pedido " + In("00000001.log") + " ignorado: 3 linhas v\xE1lidas";
  EXPECT_TRUE(WaitFor([&] { return Count(window_.lines(), expected) == 1; }, 30));
  Stop();
  EXPECT_FALSE(testing::Exists(Out("00000001.sta")));
  EXPECT_FALSE(testing::Exists(Out("00000001.rsp")));
}

// An output directory that stays gone costs a few log lines per request,
// however long it lasts: each request is claimed and given back once, then
// nothing more is claimed; the wait is summed up at most once a minute (of
// the loop's clock), and its end is said once.
TEST_F(ServerLoopTest, AnOutputDirectoryThatStaysGoneCostsFewLogLines) {
  EventRecorder recorder;
  std::filesystem::remove(dir_ / "out");
  constexpr int kRequests = 5;
  for (int n = 1; n <= kRequests; ++n) Request(n);
  const uint32_t start = fake_now;
  Start();
  constexpr uint32_t kLasts = 3 * 60000 + 30000;
  ASSERT_TRUE(WaitFor([&] { return fake_now - start >= kLasts; }, 120));
  const uint32_t before = fake_now - start;
  const std::vector<std::string> lines = window_.lines();
  const uint32_t after = fake_now - start;

  size_t summaries = 0;
  for (const std::string& line : lines) {
    summaries += line.find(" aguardam espa\xE7o em " + Out("")) != std::string::npos;
  }
  EXPECT_LE(summaries, after / 60000);
  EXPECT_GE(summaries, before / 60000 - 1);
  size_t given_back = 0;
  for (int n = 1; n <= kRequests; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%08d.ENV", n);
    EXPECT_LE(Count(lines, "Arquivo " + In(name) + " encontrado"), 1u) << name;
    EXPECT_LE(Count(lines, "*** Pedido devolvido: " + In(name)), 1u) << name;
    given_back += Count(lines, "*** Pedido devolvido: " + In(name));
  }
  EXPECT_GE(given_back, 1u);
  EXPECT_EQ(Count(lines, "*** Erro ao criar "), 1u);
  EXPECT_LE(lines.size(), 3 * given_back + summaries + 5) << ::testing::PrintToString(lines);

  std::filesystem::create_directory(dir_ / "out");
  for (int n = 1; n <= kRequests; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%08d.rsp", n);
    EXPECT_TRUE(WaitFor([&] { return testing::Exists(Out(name)); }, 30)) << name;
  }
  Stop();
  EXPECT_EQ(Count(window_.lines(), "Grava\xE7\xE3o retomada em " + Out("")), 1u);
  // The system's event log: the shortage's start and its end, once each.
  std::vector<EventRecorder::Event> room;
  for (const EventRecorder::Event& event : recorder.events()) {
    if (event.first == SystemEvent::kNoRoomForAnswers ||
        event.first == SystemEvent::kRoomForAnswers) {
      room.push_back(event);
    }
  }
  EXPECT_EQ(room, (std::vector<EventRecorder::Event>{{SystemEvent::kNoRoomForAnswers, {Out("")}},
                                                     {SystemEvent::kRoomForAnswers, {Out("")}}}));
}

// The system's event log hears the start (version, working directory) once
// the server serves, and the stop with the requests it let finish.
TEST_F(ServerLoopTest, TheStartAndTheStopAreReported) {
  EventRecorder recorder;
  drain_ = true;
  Start();
  ASSERT_TRUE(WaitFor([&] { return !recorder.events().empty(); }, 30));
  Stop();
  EXPECT_EQ(
      recorder.events(),
      (std::vector<EventRecorder::Event>{
          {SystemEvent::kStarted, {std::string(platform::Version()), platform::CurrentDirectory()}},
          {SystemEvent::kStopped, {"0"}}}));
}

// A server-level failure is reported with its text, without the line feed
// that opens it in the daily log; no start is.
TEST_F(ServerLoopTest, AServerLevelFailureIsReportedWithItsText) {
  EventRecorder recorder;
  Start(10, /*host=*/"");
  ASSERT_TRUE(WaitFor([&] { return ended_.load(); }, 30));
  Stop();
  EXPECT_EQ(recorder.events(),
            (std::vector<EventRecorder::Event>{
                {SystemEvent::kServerFailure, {"*** Nenhuma 'url' especificada!!!"}}}));
}

}  // namespace
}  // namespace zemb
