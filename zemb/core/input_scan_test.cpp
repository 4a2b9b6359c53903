#include "zemb/core/input_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <atomic>
#include <thread>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/as_other_user.h"
#include "testing/file_holder.h"
#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/core/errors.h"
#include "zemb/core/file_error_text.h"
#include "zemb/core/request_journal.h"
#include "zemb/core/requests_in_flight.h"
#include "zemb/core/server_config.h"
#include "zemb/platform/files.h"
#include "zemb/platform/flush.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;

std::atomic<uint32_t> fake_now{1000};
uint32_t FakeTicks() { return fake_now.load(); }

class InputScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(in_);
    fs::create_directory(out_);
    testing::WriteFile(temp_ / "zemb.ini", "[Diretorios]\nEntrada=" + temp_.path() +
                                               "/in\nSaida=" + temp_.path() +
                                               "/out\nTamNomeArq=8\n[End0]\nurl=127.0.0.1\n"
                                               "[PEstab]\npar0=/nonexistent/estab\n");
    LoadConfig(config_);
    ASSERT_EQ(config_.InputDir(), in_);
    window_.Clear();
  }
  void TearDown() override {
    holders_.clear();
    claims_.clear();
  }

  std::string Request(const std::string& name, const std::string& content = "000-000 = CRT\n") {
    testing::WriteFile(in_ + name, content);
    return in_ + name;
  }
  testing::FileHolder& Hold(const std::string& path) {
    holders_.push_back(std::make_unique<testing::FileHolder>(path));
    EXPECT_TRUE(holders_.back()->holding()) << path << ": " << holders_.back()->problem();
    EXPECT_EQ(platform::ProbeOpenWriters(path), platform::OpenWriters::kSome) << path;
    return *holders_.back();
  }
  // One pass; a claim is taken over as the server thread does.
  bool Pass(std::string& path) {
    bool claimed = scanner_.ScanInput(config_, path);
    if (claimed) claims_.push_back(InFlightRequest::Adopt(path));
    return claimed;
  }
  std::string PassError() {
    std::string path;
    try {
      Pass(path);
    } catch (const Err& e) {
      return e.what();
    }
    return "";
  }

  testing::TempDir temp_;
  const std::string in_ = temp_ / "in" + testing::kSeparator;
  const std::string out_ = temp_ / "out" + testing::kSeparator;
  ServerConfig config_{temp_ / "zemb.ini"};
  InputScanner scanner_{FakeTicks};
  testing::WindowLines window_;
  std::vector<std::unique_ptr<testing::FileHolder>> holders_;
  std::vector<InFlightRequest> claims_;
};

TEST_F(InputScanTest, ClaimsARequestAndMarksItInFlight) {
  for (const char* name : {"00000001.ENV", "00000001.env"}) {
    SCOPED_TRACE(name);
    std::string source = Request(name, "000-000 = CRT\n");
    std::string target = in_ + "00000001.log";
    std::string path;
    ASSERT_TRUE(Pass(path));
    EXPECT_EQ(path, target);
    EXPECT_EQ(testing::ReadFile(target), "000-000 = CRT\n");
    EXPECT_FALSE(testing::Exists(source));
    EXPECT_TRUE(RequestsInFlight::Contains(target));
    EXPECT_EQ(window_.Take(), (std::vector<std::string>{"Arquivo " + source + " encontrado",
                                                        source + " renomeado como " + target}));
    EXPECT_FALSE(Pass(path));
    claims_.clear();
    EXPECT_FALSE(RequestsInFlight::Contains(target));
  }
}

TEST_F(InputScanTest, OneClaimPerPass) {
  for (const char* name : {"00000001.ENV", "00000002.ENV", "00000003.ENV"}) Request(name);
  std::vector<std::string> claimed;
  std::string path;
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_TRUE(Pass(path));
    claimed.push_back(fs::path(path).filename());
  }
  EXPECT_FALSE(Pass(path));
  std::sort(claimed.begin(), claimed.end());
  EXPECT_EQ(claimed, (std::vector<std::string>{"00000001.log", "00000002.log", "00000003.log"}));
}

TEST_F(InputScanTest, InvalidNamesAreDeleted) {
  std::string bad = Request("1.ENV");
  std::string path;
  EXPECT_FALSE(Pass(path));
  EXPECT_FALSE(testing::Exists(bad));
  EXPECT_EQ(window_.Take(),
            (std::vector<std::string>{"*** Nome de Arquivo Invalido: \"" + bad + "\"",
                                      "*** Arquivo Deletado!"}));
}

TEST_F(InputScanTest, NothingToClaim) {
  std::string path;
  EXPECT_FALSE(Pass(path));
  Request("00000001.txt");
  EXPECT_FALSE(Pass(path));
  fs::remove_all(in_);
  EXPECT_FALSE(Pass(path));
  EXPECT_TRUE(window_.Take().empty());
}

TEST_F(InputScanTest, OldResponseIsDeletedWhenTheRequestIsFound) {
  testing::WriteFile(out_ + "00000001.rsp", "old answer");
  testing::WriteFile(out_ + "00000002.rsp", "other answer");
  Request("00000001.ENV");
  std::string path;
  ASSERT_TRUE(Pass(path));
  EXPECT_FALSE(testing::Exists(out_ + "00000001.rsp"));
  EXPECT_TRUE(testing::Exists(out_ + "00000002.rsp"));
}

TEST_F(InputScanTest, FileHeldOpenIsClaimedOnceItsWriterCloses) {
  std::string source = Request("00000001.ENV");
  std::string target = in_ + "00000001.log";
  testing::FileHolder& writer = Hold(source);
  std::string path;

  EXPECT_FALSE(Pass(path));
  EXPECT_EQ(window_.Take(), (std::vector<std::string>{"Arquivo " + source + " encontrado",
                                                      "*** Erro ao renomear para " + target}));
  EXPECT_EQ(scanner_.blocked().count(), 1);
  EXPECT_FALSE(RequestsInFlight::Contains(target));

  for (int pass = 0; pass < 3; ++pass) {
    fake_now += InputScanner::kRetryIntervalMs;
    EXPECT_FALSE(Pass(path));
  }
  EXPECT_TRUE(window_.Take().empty());

  // Its close after writing makes it due at once, however recent its try.
  writer.Release();
  fake_now += 1;
  ASSERT_TRUE(Pass(path));
  EXPECT_EQ(path, target);
  EXPECT_EQ(window_.Take(), std::vector<std::string>{source + " renomeado como " + target});
  EXPECT_EQ(scanner_.blocked().count(), 0);
}

TEST_F(InputScanTest, BadlyNamedFilesDeletedDoNotCountTowardsTheOnePassLimit) {
  // Eleven (and more) names that are not TamNomeArq digits, beside a valid
  // request: every one deleted in the same pass, the request claimed.
  std::vector<std::string> bad;
  for (int i = 1; i <= 15; ++i) bad.push_back(Request(std::to_string(i) + ".ENV"));
  Request("00000042.ENV");
  std::string path;
  ASSERT_TRUE(Pass(path));
  EXPECT_EQ(path, in_ + "00000042.log");
  std::string path_again;
  EXPECT_FALSE(Pass(path_again));
  for (const std::string& name : bad) EXPECT_FALSE(fs::exists(name)) << name;
}

// Every kind of entry that is no regular file, named like a request: each
// reported once with its kind, whatever the passes, never opened (a FIFO
// without a writer would block an open), never followed (the link's target
// keeps its contents), never removed; the request beside them is claimed.
TEST_F(InputScanTest, EntriesThatAreNoRegularFilesAreReportedOnceAndLeftInPlace) {
  const std::string secret = temp_ / "secret.txt";
  testing::WriteFile(secret, "000-000 = CRT\n001-000 = 9\n");
  struct Case {
    const char* name;
    const char* kind;
    mode_t type;  // S_IF... as lstat must still see it
  };
  const std::vector<Case> cases = {
      {"00000001.ENV", "FIFO", S_IFIFO},
      {"00000002.ENV", "socket", S_IFSOCK},
      {"00000003.ENV", "diret\xF3rio", S_IFDIR},
      {"00000004.ENV", "dispositivo", S_IFCHR},
      {"00000005.ENV", "link simb\xF3lico", S_IFLNK},
      {"00000006.ENV", "link simb\xF3lico", S_IFLNK},
      {"x.ENV", "FIFO", S_IFIFO},
  };
  std::vector<Case> made;
  std::vector<int> sockets;
  for (const Case& c : cases) {
    const std::string path = in_ + c.name;
    int made_it = -1;
    switch (c.type) {
      case S_IFIFO:
        made_it = ::mkfifo(path.c_str(), 0666);
        break;
      case S_IFSOCK: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        made_it = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        sockets.push_back(fd);
        break;
      }
      case S_IFDIR:
        made_it = ::mkdir(path.c_str(), 0755);
        break;
      case S_IFCHR:
        // /dev/null's numbers; only a process that may make devices can.
        made_it = ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3));
        break;
      case S_IFLNK:  // to a file outside, and dangling
        made_it = ::symlink(
            std::strcmp(c.name, "00000005.ENV") == 0 ? secret.c_str() : (temp_ / "absent").c_str(),
            path.c_str());
        break;
    }
    if (made_it != 0 && c.type == S_IFCHR && errno == EPERM) {
      std::printf(
          "[ NOTE     ] no device named like a request: this process may not make "
          "devices (%s)\n",
          std::strerror(errno));
      continue;
    }
    ASSERT_EQ(made_it, 0) << c.name << ": " << std::strerror(errno);
    made.push_back(c);
  }
  Request("00000042.ENV");

  std::string path;
  ASSERT_TRUE(Pass(path));
  EXPECT_EQ(path, in_ + "00000042.log");
  for (int pass = 0; pass < 5; ++pass) {
    fake_now += InputScanner::kFullReadMs;  // a whole reading each time
    ASSERT_FALSE(Pass(path));
  }
  const std::vector<std::string> lines = window_.lines();
  EXPECT_EQ(lines.size(), made.size() + 2) << "the request's two lines and one per entry";
  for (const Case& c : made) {
    const std::string line =
        "*** Tipo de Arquivo Invalido: \"" + in_ + c.name + "\" (" + c.kind + ") ignorado";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
    struct stat st;
    ASSERT_EQ(::lstat((in_ + c.name).c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.name;
  }
  EXPECT_EQ(testing::ReadFile(secret), "000-000 = CRT\n001-000 = 9\n");
  EXPECT_FALSE(testing::Exists(in_ + "00000005.log"));
  for (int fd : sockets) ::close(fd);
}

// The journal's file system is full: the claim waits, tried again every
// kJournalRetryMs, yet the file is reported found once (and the journal's
// failure once); once the journal takes records again it is claimed.
TEST_F(InputScanTest, AClaimWaitingForTheJournalIsReportedFoundOnce) {
  auto journal = RequestJournal::OpenBeside(temp_ / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  scanner_.SetJournal(journal.get());
  const std::string source = Request("00000001.ENV");
  const std::string target = in_ + "00000001.log";

  struct sigaction ignore {};
  struct sigaction old_action {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = journal->size();  // no entry fits
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string path;
  int claimed_while_full = 0;
  for (int retry = 0; retry < 20; ++retry) {
    claimed_while_full += Pass(path);
    fake_now += InputScanner::kJournalRetryMs;
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::sigaction(SIGXFSZ, &old_action, nullptr);
  EXPECT_EQ(claimed_while_full, 0);
  EXPECT_TRUE(testing::Exists(source));
  EXPECT_EQ(window_.Take(), (std::vector<std::string>{"Arquivo " + source + " encontrado",
                                                      "*** Erro ao gravar " + journal->path() +
                                                          "/journal: " + FileErrorText(EFBIG)}));

  // Tried again at its pace, not at every pass.
  fake_now -= 1;
  EXPECT_FALSE(Pass(path));
  fake_now += 1;
  ASSERT_TRUE(Pass(path));
  EXPECT_EQ(path, target);
  EXPECT_EQ(window_.Take(),
            (std::vector<std::string>{"Grava\xE7\xE3o retomada em " + journal->path() + "/journal",
                                      source + " renomeado como " + target}));
  scanner_.SetJournal(nullptr);
}

// With a journal and several free places, a claim takes the finished files
// waiting behind it: their records share its flush, they are renamed at
// once and the next passes return them first, each with its own record. A
// file held open is left to its own claim; one whose renaming fails is held
// and its record ended.
TEST_F(InputScanTest, ClaimsTakeTheFinishedFilesWaitingWithThemUnderOneFlush) {
  auto journal = RequestJournal::OpenBeside(temp_ / "zemb.ini");
  ASSERT_NE(journal, nullptr);
  scanner_.SetJournal(journal.get());
  std::string path;
  ASSERT_FALSE(Pass(path));  // the directory read: the files below come in order
  std::vector<std::string> sources;
  for (int n = 1; n <= 6; ++n) sources.push_back(Request("0000000" + std::to_string(n) + ".ENV"));
  auto log_of = [&](int n) { return in_ + "0000000" + std::to_string(n) + ".log"; };
  Hold(sources[1]);
  // 4's claim cannot take its name.
  fs::create_directory(log_of(4));
  testing::WriteFile(log_of(4) + "/keep", "x");
  auto flushes = [] { return platform::GetFlushCounts().files; };
  auto open_records = [&] {
    std::map<std::string, std::string> by_path;
    for (const auto& [id, record] : journal->Records()) by_path[record.request_path] = id;
    return by_path;
  };
  window_.Clear();

  uint64_t before = flushes();
  ASSERT_TRUE(scanner_.ScanInput(config_, path, 4));
  claims_.push_back(InFlightRequest::Adopt(path));
  EXPECT_EQ(flushes(), before + 1);
  EXPECT_EQ(path, log_of(1));
  EXPECT_EQ(scanner_.ready(), 2u);
  std::map<std::string, std::string> records = open_records();
  EXPECT_EQ(records.size(), 3u);
  EXPECT_EQ(records[log_of(1)], scanner_.claimed_journal_id());
  std::vector<std::string> lines = window_.Take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Arquivo " + sources[0] + " encontrado"), 1);
  for (int n : {3, 4, 5}) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Arquivo " + sources[n - 1] + " encontrado"),
              1)
        << n;
  }
  for (int n : {1, 3, 5}) {
    EXPECT_TRUE(testing::Exists(log_of(n))) << n;
    EXPECT_FALSE(testing::Exists(sources[n - 1])) << n;
    EXPECT_TRUE(RequestsInFlight::Contains(log_of(n))) << n;
  }
  EXPECT_TRUE(testing::Exists(sources[1]));
  EXPECT_TRUE(testing::Exists(sources[3]));
  EXPECT_TRUE(testing::Exists(sources[5]));
  EXPECT_EQ(scanner_.blocked().count(), 1);  // 4

  // The ones claimed ahead, in their order, with their records, no flush.
  before = flushes();
  for (int n : {3, 5}) {
    ASSERT_TRUE(Pass(path)) << n;
    EXPECT_EQ(path, log_of(n));
    EXPECT_EQ(scanner_.claimed_journal_id(), records[log_of(n)]) << n;
  }
  EXPECT_EQ(flushes(), before);
  EXPECT_TRUE(window_.Take().empty());

  // 2 is still written: 6 is claimed on its own.
  before = flushes();
  ASSERT_TRUE(scanner_.ScanInput(config_, path, 4));
  claims_.push_back(InFlightRequest::Adopt(path));
  EXPECT_EQ(path, log_of(6));
  EXPECT_EQ(flushes(), before + 1);
  EXPECT_EQ(scanner_.ready(), 0u);
  EXPECT_EQ(open_records().size(), 4u);
  EXPECT_TRUE(testing::Exists(sources[1]));
  scanner_.SetJournal(nullptr);
}

// One byte over a pipe, to keep two processes in step.
void Signal(int fd, char c) { (void)!::write(fd, &c, 1); }
char Await(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : '?';
}

class InputScanOtherUserTest : public InputScanTest {
 protected:
  void SetUp() override {
    InputScanTest::SetUp();
    ASSERT_EQ(::chmod(temp_.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(in_.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(out_.c_str(), 0777), 0);
    ASSERT_EQ(::pipe(to_scanner_), 0);
    ASSERT_EQ(::pipe(to_writer_), 0);
  }
  void TearDown() override {
    for (int fd : {to_scanner_[0], to_scanner_[1], to_writer_[0], to_writer_[1]}) ::close(fd);
    InputScanTest::TearDown();
  }
  // The scanner's side, in a child process as `nobody`.
  void RunScannerAsNobody(std::function<std::string()> body) {
    scanner_thread_ = std::thread([this, body] { scanner_result_ = testing::AsOtherUser(body); });
  }
  std::string ScannerResult() {
    scanner_thread_.join();
    return scanner_result_;
  }

  int to_scanner_[2] = {-1, -1};
  int to_writer_[2] = {-1, -1};
  std::thread scanner_thread_;
  std::string scanner_result_;
};

// The server runs as another user than the writer, so it may not take a
// lease on the file: the change events tell it the writer is not done.
TEST_F(InputScanOtherUserTest, AForeignWriterStillHoldingTheFileIsNeverClaimed) {
  const std::string source = in_ + "00000001.ENV";
  const std::string target = in_ + "00000001.log";
  RunScannerAsNobody([&]() -> std::string {
    testing::WindowLines lines;
    InputScanner scanner(FakeTicks);
    std::string claimed;
    if (scanner.ScanInput(config_, claimed)) return "claimed from an empty directory";
    if (!scanner.watching()) return "no watch";
    Signal(to_writer_[1], 'r');
    if (Await(to_scanner_[0]) != 'w') return "writer failed";
    for (int pass = 0; pass < 3; ++pass) {
      if (platform::ProbeOpenWriters(source) != platform::OpenWriters::kUnknown) {
        return "the lease answered";
      }
      if (scanner.ScanInput(config_, claimed)) return "claimed while its writer holds it";
      fake_now += InputScanner::kRetryIntervalMs;
    }
    const std::vector<std::string> expected = {"Arquivo " + source + " encontrado",
                                               "*** Erro ao renomear para " + target};
    if (lines.lines() != expected) return "unexpected log: " + lines.lines().front();
    Signal(to_writer_[1], 'c');
    if (Await(to_scanner_[0]) != 'd') return "writer failed";
    if (!scanner.ScanInput(config_, claimed)) return "not claimed once closed";
    RequestsInFlight::Remove(claimed);
    if (claimed != target) return "claimed " + claimed;
    if (testing::ReadFile(target) != "000-000 = CRT\n001-000 = 1\n011-000 = 31\n") {
      return "claimed before its last line";
    }
    return "";
  });
  ASSERT_EQ(Await(to_writer_[0]), 'r');
  int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "000-000 = CRT\n001-000 = 1\n", 26), 26);
  Signal(to_scanner_[1], 'w');
  EXPECT_EQ(Await(to_writer_[0]), 'c');
  EXPECT_EQ(::write(fd, "011-000 = 31\n", 13), 13);
  ::close(fd);
  Signal(to_scanner_[1], 'd');
  EXPECT_EQ(ScannerResult(), "");
}

// No events at all (a file system without them): a file that keeps growing
// is in use; once it stays the same for the quiet period it is claimed.
TEST_F(InputScanOtherUserTest, WithoutEventsAFileIsClaimedAfterAQuietPeriod) {
  const std::string source = in_ + "00000001.ENV";
  const std::string target = in_ + "00000001.log";
  int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "000-000 = CRT\n", 14), 14);
  RunScannerAsNobody([&]() -> std::string {
    testing::WindowLines lines;
    InputScanner scanner(FakeTicks, nullptr, /*use_events=*/false);
    std::string claimed;
    // First sight: not known yet, passed over without a word.
    if (scanner.ScanInput(config_, claimed)) return "claimed at first sight";
    if (!lines.lines().empty()) return "logged at first sight";
    if (scanner.NextWaitMs() != WriterTracker::kQuietPeriodMs) return "no retry planned";
    Signal(to_writer_[1], 'r');
    if (Await(to_scanner_[0]) != 'w') return "writer failed";
    fake_now += WriterTracker::kQuietPeriodMs;
    if (scanner.ScanInput(config_, claimed)) return "claimed while it grew";
    const std::vector<std::string> expected = {"Arquivo " + source + " encontrado",
                                               "*** Erro ao renomear para " + target};
    if (lines.lines() != expected) return "unexpected log";
    fake_now += WriterTracker::kQuietPeriodMs;
    if (!scanner.ScanInput(config_, claimed)) return "not claimed once quiet";
    RequestsInFlight::Remove(claimed);
    return testing::ReadFile(target) == "000-000 = CRT\n001-000 = 1\n" ? "" : "incomplete";
  });
  ASSERT_EQ(Await(to_writer_[0]), 'r');
  ASSERT_EQ(::write(fd, "001-000 = 1\n", 12), 12);
  ::close(fd);
  Signal(to_scanner_[1], 'w');
  EXPECT_EQ(ScannerResult(), "");
}

// The writer is the other user; a server with CAP_LEASE (root) asks the
// kernel.
TEST_F(InputScanOtherUserTest, AWriterOfAnotherUserIsSeenThroughTheLease) {
  const std::string source = in_ + "00000001.ENV";
  std::string writer_result;
  std::thread writer([&] {
    writer_result = testing::AsOtherUser([&]() -> std::string {
      int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) return "cannot create";
      if (::write(fd, "000-000 = CRT\n", 14) != 14) return "cannot write";
      Signal(to_scanner_[1], 'w');
      Await(to_writer_[0]);
      ::close(fd);
      return "";
    });
  });
  ASSERT_EQ(Await(to_scanner_[0]), 'w');
  struct stat st;
  ASSERT_EQ(::stat(source.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testing::kNobody);
  InputScanner scanner(FakeTicks, nullptr, /*use_events=*/false);
  std::string path;
  EXPECT_FALSE(scanner.ScanInput(config_, path));
  EXPECT_EQ(scanner.blocked().count(), 1);
  Signal(to_writer_[1], 'c');
  writer.join();
  EXPECT_EQ(writer_result, "");
  fake_now += InputScanner::kRetryIntervalMs;
  EXPECT_TRUE(scanner.ScanInput(config_, path));
  claims_.push_back(InFlightRequest::Adopt(path));
}

// With a working watch, a pass reads the directory only at the start and as
// a safety net: neither idle passes nor claims read it, however many
// processed files it keeps.
TEST_F(InputScanTest, PassesAndClaimsDoNotReadTheDirectory) {
  std::string path;
  EXPECT_FALSE(Pass(path));
  ASSERT_TRUE(scanner_.watching());
  EXPECT_EQ(scanner_.directory_reads(), 1u);
  for (int i = 0; i < 200; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%08d.log", i);
    testing::WriteFile(in_ + name, "x");
  }
  fake_now += InputScanner::kIdlePauseMs;
  EXPECT_FALSE(Pass(path));
  for (const char* name : {"00000001.ENV", "00000002.ENV", "00000003.ENV"}) Request(name);
  for (int claim = 0; claim < 3; ++claim) ASSERT_TRUE(Pass(path)) << claim;
  EXPECT_FALSE(Pass(path));
  EXPECT_EQ(scanner_.directory_reads(), 1u);

  // The safety net: read now and then all the same.
  fake_now += InputScanner::kFullReadMs;
  EXPECT_FALSE(Pass(path));
  EXPECT_EQ(scanner_.directory_reads(), 2u);
}

// Without events the directory is read every kPollReadMs, and the files one
// reading found are claimed one after the other without reading it again.
TEST_F(InputScanTest, WithoutEventsTheDirectoryIsReadAtItsPace) {
  InputScanner scanner(FakeTicks, nullptr, /*use_events=*/false);
  std::string path;
  EXPECT_FALSE(scanner.ScanInput(config_, path));
  EXPECT_FALSE(scanner.watching());
  for (const char* name : {"00000001.ENV", "00000002.ENV"}) Request(name);
  EXPECT_FALSE(scanner.ScanInput(config_, path));
  EXPECT_EQ(scanner.directory_reads(), 1u);
  fake_now += InputScanner::kPollReadMs;
  for (int claim = 0; claim < 2; ++claim) {
    ASSERT_TRUE(scanner.ScanInput(config_, path)) << claim;
    claims_.push_back(InFlightRequest::Adopt(path));
  }
  EXPECT_EQ(scanner.directory_reads(), 2u);
}

// Events lost to an overflowing queue: the next pass reads the directory
// and finds the request whose events were lost.
TEST_F(InputScanTest, LostEventsMakeThePassReadTheDirectory) {
  std::string path;
  EXPECT_FALSE(Pass(path));
  ASSERT_TRUE(scanner_.watching());
  int a = ::open((in_ + "a.tmp").c_str(), O_WRONLY | O_CREAT, 0644);
  int b = ::open((in_ + "b.tmp").c_str(), O_WRONLY | O_CREAT, 0644);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(::write(i % 2 ? a : b, "x", 1), 1);
  ::close(a);
  ::close(b);
  Request("00000001.ENV");
  ASSERT_TRUE(Pass(path));
  EXPECT_EQ(path, in_ + "00000001.log");
}

// `Entrada` is a link that comes to point at another directory: no event
// says so, yet the next pass once kCoverCheckMs has gone by watches and reads
// the new one.
TEST_F(InputScanTest, ALinkedInputDirectoryPointedElsewhereIsFollowed) {
  const std::string a = temp_ / "a";
  const std::string b = temp_ / "b";
  const std::string link = temp_ / "linked";
  fs::create_directory(a);
  fs::create_directory(b);
  fs::create_directory_symlink(a, link);
  testing::WriteFile(temp_ / "zemb.ini", "[Diretorios]\nEntrada=" + link + "\nSaida=" + out_ +
                                             "\n[End0]\nurl=127.0.0.1\n[PEstab]\npar0=/x/estab\n");
  LoadConfig(config_);
  std::string path;
  EXPECT_FALSE(Pass(path));
  EXPECT_FALSE(Pass(path));
  const uint64_t reads = scanner_.directory_reads();
  fs::remove(link);
  fs::create_directory_symlink(b, link);
  testing::WriteFile(b + "/00000001.ENV", "000-000 = CRT\n");
  EXPECT_FALSE(Pass(path));
  fake_now += InputScanner::kCoverCheckMs;
  ASSERT_TRUE(Pass(path));
  EXPECT_EQ(path, link + "/00000001.log");
  EXPECT_EQ(scanner_.directory_reads(), reads + 1);
}

// The wait ends when a request is closed after writing or moved in, in the
// directory the settings name now; other files do not end it.
TEST_F(InputScanTest, ARequestArrivingEndsTheWaitAndTheWatchFollowsTheSettings) {
  InputScanner scanner;  // the real clock and wait
  std::string path;
  EXPECT_FALSE(scanner.ScanInput(config_, path));
  Request("00000001.ENV");
  EXPECT_TRUE(scanner.WaitForChange());
  ASSERT_TRUE(scanner.ScanInput(config_, path));
  claims_.push_back(InFlightRequest::Adopt(path));
  EXPECT_FALSE(scanner.ScanInput(config_, path));
  testing::WriteFile(in_ + "00000002.log", "x");
  EXPECT_FALSE(scanner.WaitForChange());  // its whole bound

  const std::string moved = temp_ / "moved/";
  fs::create_directory(moved);
  testing::WriteFile(temp_ / "zemb.ini", "[Diretorios]\nEntrada=" + temp_.path() +
                                             "/moved\nSaida=" + out_ +
                                             "\n[End0]\nurl=127.0.0.1\n[PEstab]\npar0=/x/estab\n");
  LoadConfig(config_);
  EXPECT_FALSE(scanner.ScanInput(config_, path));
  testing::WriteFile(temp_ / "00000003.tmp", "000-000 = CRT\n");
  fs::rename(temp_ / "00000003.tmp", moved + "00000003.ENV");
  EXPECT_TRUE(scanner.WaitForChange());
  ASSERT_TRUE(scanner.ScanInput(config_, path));
  claims_.push_back(InFlightRequest::Adopt(path));
  EXPECT_EQ(path, moved + "00000003.log");
}

}  // namespace
}  // namespace zemb
