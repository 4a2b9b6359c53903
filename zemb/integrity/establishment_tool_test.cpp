// Runs the built zemb-estab program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/test_support.h"
#include "zemb/integrity/establishment_file.h"

// environ is passed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

namespace zemb {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int exit_code = -1;
  std::string output;  // standard output and standard error
};

class EstablishmentToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = testing::BinaryPath("zemb-estab");
    // An empty path means no built program was found, and the failed assertion in SetUp skips the
    // test body.
    ASSERT_FALSE(program_.empty()) << "zemb-estab not built";
  }

  ToolRun Estab(std::vector<std::string> args) {
    // The program path becomes argv[0]. Each data() pointer is writable, as posix_spawn's argv
    // type needs, and args outlives the spawn call.
    args.insert(args.begin(), program_);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string capture = temp_ / "output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptor 1 is opened on the capture file and then duplicated onto 2, so
    // output holds both streams in the order they were written.
    posix_spawn_file_actions_addopen(&actions, 1, capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    ToolRun run;
    int rc = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the spawn fails, the result has exit_code -1 and empty output.
    if (rc != 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal leaves exit_code at -1.
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.output = testing::ReadFile(capture);
    // Removing the capture file keeps it out of Names.
    fs::remove(capture);
    return run;
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    // Lists, sorted, every file left in the temporary directory, so tests can check that the tool
    // leaves nothing stray behind.
    for (const auto& entry : fs::directory_iterator(temp_.path())) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string program_;
  testing::TempDir temp_;
  const std::string file_ = temp_ / "estab0.dat";
};

TEST_F(EstablishmentToolTest, IssuedFileVerifies) {
  ToolRun issue =
      Estab({"issue", file_, "--id", "123456789", "--key", "12345678", "--check", "0A1B2C3D"});
  ASSERT_EQ(issue.exit_code, 0) << issue.output;
  std::string bytes = testing::ReadFile(file_);
  ASSERT_EQ(bytes.size(), 206u);
  // The expected layout is 90 blanks, the key, 55 blanks, the check, 32 blanks, the id, and the
  // value. The offsets add up as 90 + 8 = 98, + 55 = 153, + 8 = 161, + 32 = 193, + 9 = 202, + 4 =
  // 206.
  EXPECT_EQ(bytes, std::string(90, ' ') + "12345678" + std::string(55, ' ') + "0A1B2C3D" +
                       std::string(32, ' ') + "123456789" + ":1=9");
  EXPECT_EQ(Names(), std::vector<std::string>{"estab0.dat"});  // no temporary left

  ToolRun verify = Estab({"verify", file_});
  EXPECT_EQ(verify.exit_code, 0);
  EXPECT_EQ(verify.output, "OK 123456789\n");
  FieldMap map;
  EXPECT_TRUE(CheckEstablishmentFile(file_, map));
}

TEST_F(EstablishmentToolTest, DataFileSuppliesTheOtherBytesAndShortIdIsZeroEnded) {
  std::string data(206, 'D');
  const std::string data_path = temp_ / "data.bin";
  testing::WriteFile(data_path, data);
  // Writing an older file first shows that issue replaces the existing content.
  testing::WriteFile(file_, "an older file");
  ToolRun issue = Estab({"issue", file_, "--id", "42", "--key", "KEYTEXT1", "--check", "FFFFFFFF",
                         "--data", data_path});
  ASSERT_EQ(issue.exit_code, 0) << issue.output;
  std::string bytes = testing::ReadFile(file_);
  ASSERT_EQ(bytes.size(), 206u);
  EXPECT_EQ(bytes.substr(0, 90), std::string(90, 'D'));
  // Bytes 161 to 192, between the check and the id, come from the data file just as bytes 0 to 89
  // do.
  EXPECT_EQ(bytes.substr(161, 32), std::string(32, 'D'));
  // An id of two characters is followed by seven zero bytes to fill its nine.
  EXPECT_EQ(bytes.substr(193, 9), std::string("42\0\0\0\0\0\0\0", 9));
  EXPECT_EQ(Estab({"verify", file_}).output, "OK 42\n");
}

TEST_F(EstablishmentToolTest, VerifyGivesTheReasonOfARefusal) {
  ASSERT_EQ(
      Estab({"issue", file_, "--id", "1", "--key", "12345678", "--check", "00000000"}).exit_code,
      0);
  std::string bytes = testing::ReadFile(file_);
  // Byte 10 lies in the hashed area, so verify must report tampering with exit code 1.
  bytes[10] = 'X';
  testing::WriteFile(file_, bytes);
  ToolRun tampered = Estab({"verify", file_});
  EXPECT_EQ(tampered.exit_code, 1);
  EXPECT_EQ(tampered.output, "*ZEMB* Arquivo de Estabelecimento Adulterado\n");

  testing::WriteFile(file_, bytes.substr(0, 205));
  EXPECT_EQ(Estab({"verify", file_}).output, "*ZEMB* Erro ao ler \"" + file_ + "\"\n");
  ToolRun missing = Estab({"verify", temp_ / "none"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.output, "*ZEMB* Erro ao acessar \"" + (temp_ / "none") + "\"\n");
}

// Usage errors exit 2 and print the usage; failures on files, such as a 205-byte or missing data
// file or an unreachable target, exit 1. Lowercase or non-hex check text, and ids or keys of the
// wrong length, count as usage errors.
TEST_F(EstablishmentToolTest, BadArguments) {
  const std::string data_path = temp_ / "short.bin";
  testing::WriteFile(data_path, std::string(205, 'D'));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{}, 2},
      {{"sign", file_}, 2},
      {{"issue"}, 2},
      {{"issue", file_, "--id", "1", "--key", "12345678"}, 2},
      {{"issue", file_, "--id", "1", "--key", "12345678", "--check"}, 2},
      {{"issue", file_, "--id", "", "--key", "12345678", "--check", "00000000"}, 2},
      {{"issue", file_, "--id", "1234567890", "--key", "12345678", "--check", "00000000"}, 2},
      {{"issue", file_, "--id", "1", "--key", "1234567", "--check", "00000000"}, 2},
      {{"issue", file_, "--id", "1", "--key", "123456789", "--check", "00000000"}, 2},
      {{"issue", file_, "--id", "1", "--key", "12345678", "--check", "0a1b2c3d"}, 2},
      {{"issue", file_, "--id", "1", "--key", "12345678", "--check", "0000000G"}, 2},
      {{"issue", file_, "--id", "1", "--key", "12345678", "--check", "000000000"}, 2},
      {{"issue", file_, "--id", "1", "--key", "12345678", "--check", "00000000", "--x", "1"}, 2},
      {{"issue", file_, "--id", "1", "--key", "12345678", "--check", "00000000", "--data",
        data_path},
       1},
      {{"issue", file_, "--id", "1", "--key", "12345678", "--check", "00000000", "--data",
        temp_ / "none"},
       1},
      {{"issue", temp_ / "no/such/dir/f", "--id", "1", "--key", "12345678", "--check", "00000000"},
       1},
      {{"verify"}, 2},
      {{"verify", file_, file_}, 2},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ToolRun run = Estab(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.output.find("zemb-estab: "), std::string::npos) << run.output;
    if (c.exit_code == 2) {
      EXPECT_NE(run.output.find("Usage: "), std::string::npos);
    }
    // No failing issue may create file_, not even partly.
    EXPECT_FALSE(testing::Exists(file_));
  }
  // After all the cases only the data file remains, so no temporary file was left behind.
  EXPECT_EQ(Names(), std::vector<std::string>{"short.bin"});
}

TEST_F(EstablishmentToolTest, Help) {
  ToolRun help = Estab({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // rfind at position 0 tests that the output starts with the usage line.
  EXPECT_EQ(help.output.rfind("Usage: zemb-estab issue FILE", 0), 0u);
}

}  // namespace
}  // namespace zemb
