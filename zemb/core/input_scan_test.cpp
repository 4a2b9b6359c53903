#include "zemb/core/input_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "zemb/core/errors.h"
#include "zemb/core/requests_in_flight.h"
#include "zemb/core/server_config.h"
#include "zemb/platform/files.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;

std::atomic<uint32_t> fake_now{1000};
uint32_t FakeTicks() { return fake_now.load(); }

// A second process that holds a file open, as a writer that has not finished,
// until Release().
class FileHolder {
 public:
  explicit FileHolder(const std::string& path) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      char c = fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 'n';
    if (pid_ > 0 && ::read(ready[0], &c, 1) != 1) c = 'n';
    ::close(ready[0]);
    holding_ = c == 'y';
    release_ = release[1];
  }
  ~FileHolder() { Release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool holding() const { return holding_; }

  // Lets the child close the file and end; returns once it has.
  void Release() {
    if (pid_ <= 0) return;
    char c = 'x';
    (void)!::write(release_, &c, 1);
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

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
  FileHolder& Hold(const std::string& path) {
    holders_.push_back(std::make_unique<FileHolder>(path));
    EXPECT_TRUE(holders_.back()->holding()) << path;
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
  std::vector<std::string> TakeLines() {
    std::vector<std::string> lines = window_.lines();
    window_.Clear();
    return lines;
  }

  testing::TempDir temp_;
  const std::string in_ = temp_ / "in/";
  const std::string out_ = temp_ / "out/";
  ServerConfig config_{temp_ / "zemb.ini"};
  InputScanner scanner_{FakeTicks};
  testing::WindowLines window_;
  std::vector<std::unique_ptr<FileHolder>> holders_;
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
    EXPECT_EQ(TakeLines(), (std::vector<std::string>{"Arquivo " + source + " encontrado",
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
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{"*** Nome de Arquivo Invalido: \"" + bad + "\"",
                                                   "*** Arquivo Deletado!"}));
}

TEST_F(InputScanTest, NothingToClaim) {
  std::string path;
  EXPECT_FALSE(Pass(path));
  Request("00000001.txt");
  fs::create_directory(in_ + "00000002.ENV");
  EXPECT_FALSE(Pass(path));
  fs::remove_all(in_);
  EXPECT_FALSE(Pass(path));
  EXPECT_TRUE(TakeLines().empty());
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
  FileHolder& writer = Hold(source);
  std::string path;

  EXPECT_FALSE(Pass(path));
  EXPECT_EQ(TakeLines(), (std::vector<std::string>{"Arquivo " + source + " encontrado",
                                                   "*** Erro ao renomear para " + target}));
  EXPECT_EQ(scanner_.blocked().count(), 1);
  EXPECT_FALSE(RequestsInFlight::Contains(target));

  for (int pass = 0; pass < 3; ++pass) {
    fake_now += InputScanner::kRetryIntervalMs;
    EXPECT_FALSE(Pass(path));
  }
  EXPECT_TRUE(TakeLines().empty());

  writer.Release();
  fake_now += InputScanner::kRetryIntervalMs - 1;  // too soon for a retry: passed over
  EXPECT_FALSE(Pass(path));
  fake_now += 1;
  ASSERT_TRUE(Pass(path));
  EXPECT_EQ(path, target);
  EXPECT_EQ(TakeLines(), std::vector<std::string>{source + " renomeado como " + target});
  EXPECT_EQ(scanner_.blocked().count(), 0);
}

TEST_F(InputScanTest, BlockedFileGivesUpAfter600Retries) {
  Hold(Request("00000001.ENV"));
  std::string path;
  EXPECT_FALSE(Pass(path));  // first failure
  for (int retry = 1; retry <= InputScanner::kMaxTries; ++retry) {
    fake_now += InputScanner::kRetryIntervalMs;
    ASSERT_FALSE(Pass(path)) << retry;
  }
  fake_now += InputScanner::kRetryIntervalMs;
  EXPECT_EQ(PassError(), "*** Erro Arquivo bloqueado![1]");
}

TEST_F(InputScanTest, EleventhBlockedFileStopsTheServer) {
  std::vector<std::string> names;
  for (int i = 1; i <= 10; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d.ENV", i);
    names.push_back(Request(name));
    Hold(names.back());
  }
  std::string path;
  EXPECT_FALSE(Pass(path));
  EXPECT_EQ(scanner_.blocked().count(), 10);

  // Someone else removes them: their entries stay.
  holders_.clear();
  for (const std::string& name : names) fs::remove(name);
  fake_now += InputScanner::kRetryIntervalMs;
  EXPECT_FALSE(Pass(path));
  EXPECT_EQ(scanner_.blocked().count(), 10);

  Hold(Request("00000011.ENV"));
  EXPECT_EQ(PassError(), "*** Erro Arquivo bloqueado![2]");
}

TEST_F(InputScanTest, EleventhFileInOnePassStopsTheServer) {
  for (int i = 1; i <= 11; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d.ENV", i);
    Hold(Request(name));
  }
  EXPECT_EQ(PassError(), "*** Erro Arquivo bloqueado![3]");
}

}  // namespace
}  // namespace zemb
