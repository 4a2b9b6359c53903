// Runs the built zemb-codec program.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/child_process.h"
#include "testing/test_support.h"

namespace zemb {
namespace {

// exit_code stays -1 when the pipe cannot be opened or the program does not exit normally.
struct ToolRun {
  int exit_code = -1;
  std::string out;
};

class ZembCodecTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means the program was not found among the build outputs. The ASSERT then stops
    // the test before any run.
    program_ = testing::BinaryPath("zemb-codec");
    ASSERT_FALSE(program_.empty()) << "zemb-codec not built";
  }

  // Runs the program with `args` (already shell-quoted); stderr goes to
  // the file `err`.
  ToolRun Start(const std::string& args) {
    ToolRun run;
    // The program path is single-quoted here. Arguments are passed through as given, and stderr
    // goes to a file in the test's temporary directory so Err can read it after the run.
    const std::string command = "'" + program_ + "' " + args + " 2>'" + (dir_ / "err") + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) run.out.append(chunk, n);
    const int status = ::pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }
  std::string Err() { return testing::ReadFile(dir_ / "err"); }

  testing::TempDir dir_;
  std::string program_;
};

// Lines end with CRLF, and the end entry 999-999 closes the request.
constexpr char kRequest31[] =
    "000-000 = CRT\r\n001-000 = 42\r\n011-000 = 31\r\n003-000 = 1500\r\n"
    "098-000 = 4111111111111111=2512\r\n999-999 = \r\n";

// The 86-byte message of the request above with establishment 12345678 and
// counter 5.
const std::string kMessage31 =
    "0a011f44054e0000"                            // header
    "1f4d000000001500"                            // 011, 910, 003
    "343131313131313131313131313131313d32353132"  // 098
    "20202020202020202020202020202020"            // 098 padding
    "3132333435363738"
    "30"                              // 901, 911
    "313233343536303030303030303030"  // 902
    "0000000000000000"
    "00";  // 010 absent, spare byte

TEST_F(ZembCodecTool, PacksTransaction31) {
  testing::WriteFile(dir_ / "r31.txt", kRequest31);
  // --estab and --counter supply the establishment number and the message counter.
  const ToolRun run = Start("pack '" + (dir_ / "r31.txt") + "' --estab 12345678 --counter 5");
  EXPECT_EQ(run.exit_code, 0) << Err();
  EXPECT_EQ(run.out, kMessage31 + "\n");
  // 86 bytes is 172 hex digits, and a newline follows them in the output.
  EXPECT_EQ(kMessage31.size(), 2u * 86);

  // The file may carry the establishment fields itself.
  std::string own = kRequest31;
  // The establishment fields go in before the end entry. With them the same message comes out
  // without --estab.
  own.insert(own.find("999-999"), "901-000 = 12345678\r\n902-000 = 123456000000000\r\n");
  testing::WriteFile(dir_ / "own.txt", own);
  const ToolRun own_run = Start("pack '" + (dir_ / "own.txt") + "' --counter 5");
  EXPECT_EQ(own_run.exit_code, 0) << Err();
  EXPECT_EQ(own_run.out, kMessage31 + "\n");
}

TEST_F(ZembCodecTool, ReportsValidationMessages) {
  testing::WriteFile(dir_ / "r31.txt", kRequest31);
  // Without --estab and with no 901 or 902 fields in the file, both are reported missing, exit
  // code 1 is returned and nothing is written to stdout.
  ToolRun run = Start("pack '" + (dir_ / "r31.txt") + "'");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Err(), "*ZEMB* Campo(s) [901-000],[902-000] faltando\n");

  testing::WriteFile(dir_ / "chq.txt", "000-000 = CHQ\n001-000 = 1\n011-000 = 31\n999-999 = \n");
  run = Start("pack '" + (dir_ / "chq.txt") + "' --estab 1");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Err(), "*ZEMB* Campo [000-000 = CHQ] invalido\n");

  // 15 is not a transaction number in the catalogue, so field 011 is rejected.
  testing::WriteFile(dir_ / "none.txt", "000-000 = CRT\n001-000 = 1\n011-000 = 15\n999-999 = \n");
  run = Start("pack '" + (dir_ / "none.txt") + "' --estab 1");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(Err(), "*ZEMB* Campo [011-000 = 15] invalido\n");
}

TEST_F(ZembCodecTool, UnpacksAnAnswer) {
  // Transaction 31 declined: code "05", message at 159.
  std::string hex(2 * 230, '0');
  hex.replace(2 * 8, 4, "3035");
  hex.replace(2 * 159, 6, "4f4b21");
  // --width 4 sets the digits of entry 001, which here reads "0000".
  const ToolRun run = Start("unpack --tx 31 --width 4 " + hex);
  EXPECT_EQ(run.exit_code, 0) << Err();
  EXPECT_EQ(run.out,
            "000-000 = CRT\n001-000 = 0000\n003-000 = 000000000000\n009-000 = 05\n"
            "012-000 = 000000\n013-000 = 0000000000\n022-000 = 00000000\n023-000 = 000000\n"
            "030-000 = OK!\n032-000 = \n370-000 = \n999-999 = \n");
  // Longer than the transaction's answer area.
  EXPECT_EQ(Start("unpack --tx 31 " + std::string(2 * 231, '0')).exit_code, 1);
}

TEST_F(ZembCodecTool, BadArgumentsShowUsage) {
  // Missing operands, an unknown transaction, odd-length or non-hex data, extra operands, an
  // out-of-range counter and an unknown command all give exit code 2 with the usage text.
  for (const char* args : {"", "pack", "unpack --tx 31", "unpack --tx 15 00", "unpack --tx 31 0",
                           "unpack --tx 31 zz", "pack a b", "pack a --counter 256", "frob"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Start(args).exit_code, 2);
    EXPECT_NE(Err().find("Usage: zemb-codec"), std::string::npos);
  }
}

}  // namespace
}  // namespace zemb
