// zemb-pos against a stand-in for the server: the request it writes (ended
// with 999-999 by the tool when the arguments lack it) and the exit status
// that tells each kind of answer apart.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testing/program_paths.h"
#include "testing/run_program.h"
#include "testing/test_support.h"

namespace zemb {
namespace {

using testing::ProgramPathOf;

// Takes the request <name>.ENV from `in` and answers it in `out` with a
// status file and the response `response` (none when empty), as the server
// would; until its destructor, which returns once it has done so or the
// wait ended.
class StandInServer {
 public:
  StandInServer(const testing::TempDir& dir, std::string name, std::string response)
      : dir_(dir), name_(std::move(name)), response_(std::move(response)) {
    std::filesystem::create_directories(dir_ / "in");
    std::filesystem::create_directories(dir_ / "out");
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInServer() {
    done_ = true;
    thread_.join();
  }

  // The request as zemb-pos wrote it (after the tool ended).
  const std::string& request() const { return request_; }

 private:
  void Serve() {
    const std::string path = dir_ / ("in/" + name_ + ".ENV");
    if (!testing::WaitFor([&] { return done_ || testing::Exists(path); }, 20) || done_) return;
    request_ = testing::ReadFile(path);
    Place(".sta", "000-000 = ATV\r\n001-000 = " + name_ + "\r\n999-999 = \r\n");
    if (!response_.empty()) Place(".rsp", response_);
  }

  // Puts an answer file in place whole, through a temporary name, as the
  // server does: zemb-pos reads it as soon as the name appears.
  void Place(const std::string& extension, const std::string& bytes) {
    const std::string temporary = dir_ / ("out/" + name_ + ".tmp");
    testing::WriteFile(temporary, bytes);
    std::filesystem::rename(temporary, dir_ / ("out/" + name_ + extension));
  }

  const testing::TempDir& dir_;
  const std::string name_;
  const std::string response_;
  std::string request_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

testing::ProgramRun Pos(const testing::TempDir& dir, std::vector<std::string> fields,
                        double timeout = 20) {
  std::vector<std::string> args = {ProgramPathOf("zemb-pos"),
                                   "--in",
                                   dir / "in",
                                   "--out",
                                   dir / "out",
                                   "--timeout",
                                   std::to_string(static_cast<int>(timeout))};
  args.insert(args.end(), fields.begin(), fields.end());
  testing::RunOptions options;
  options.seconds = timeout + 20;
  return testing::RunProgram(args, options);
}

// A card answer with response code 009 `response` (none when empty) and
// message 030 `message` (none when empty).
std::string Answer(const std::string& response, const std::string& message = "") {
  std::string text = "000-000 = CRT\r\n001-000 = 00000001\r\n003-000 = 001500\r\n";
  if (!response.empty()) text += "009-000 = " + response + "\r\n";
  if (!message.empty()) text += "030-000 = " + message + "\r\n";
  return text + "999-999 = \r\n";
}

TEST(ZembPosTest, ExitStatusTellsEachKindOfAnswerApart) {
  struct Case {
    const char* name;
    const char* transaction;  // field 011 of the request
    std::string response;
    int status;
  };
  const std::vector<Case> cases = {
      {"approved", "31", Answer("00"), 0},
      // 26 approves only the transactions with repetitions of an instalment plan.
      {"26 approves transaction 41", "41", Answer("26"), 0},
      {"26 declines transaction 31", "31", Answer("26"), 4},
      {"declined by the host", "31", Answer("51", "SALDO INSUFICIENTE"), 4},
      {"negative answer from the server", "31", Answer("85", "*ZEMB* Sem endereco IP valido"), 1},
      {"request outside the catalogue", "99",
       "000-000 = ???\r\n001-000 = 00000001\r\n030-000 = *ZEMB* Campo [011-000 = 99] "
       "invalido\r\n999-999 = \r\n",
       1},
      {"no response code", "31", Answer(""), 5},
      {"response code not two digits", "31", Answer("5"), 5},
      {"no 999-999 line", "31", "000-000 = CRT\r\n001-000 = 00000001\r\n009-000 = 00\r\n", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::ProgramRun run;
    {
      StandInServer server(dir, "00000001", c.response);
      run = Pos(dir, {"000-000=CRT", "001-000=1", "003-000=001500",
                      std::string("011-000=") + c.transaction, "383-000=0"});
    }
    EXPECT_EQ(run.exit_code, c.status) << run.err;
    EXPECT_EQ(run.out, c.response);
    EXPECT_EQ(run.err.empty(), c.status != 5) << run.err;
  }
}

TEST(ZembPosTest, EndsTheRequestWithTheTerminatorUnlessGiven) {
  for (bool given : {false, true}) {
    SCOPED_TRACE(given ? "999-999 given" : "999-999 left out");
    testing::TempDir dir;
    std::vector<std::string> fields = {"000-000=CRT", "001-000=7", "011-000=31"};
    if (given) fields.push_back("999-999=");
    StandInServer server(dir, "00000007", Answer("00"));
    EXPECT_EQ(Pos(dir, fields).exit_code, 0);
    EXPECT_EQ(server.request(), "000-000 = CRT\r\n001-000 = 7\r\n011-000 = 31\r\n999-999 = \r\n");
  }

  // A request file's lines come first, the arguments after them; one
  // terminator at the end.
  testing::TempDir dir;
  testing::WriteFile(dir / "request.txt", "000-000 = CRT\r\n001-000 = 8");
  StandInServer server(dir, "00000008", Answer("00"));
  testing::ProgramRun run = Pos(dir, {"--file", dir / "request.txt", "011-000=31"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(server.request(), "000-000 = CRT\r\n001-000 = 8\r\n011-000 = 31\r\n999-999 = \r\n");
}

TEST(ZembPosTest, StatusOnlyRequestsTimeOutsAndBadRequests) {
  testing::TempDir dir;
  {
    // An ATV request is answered by its status file.
    StandInServer server(dir, "00000002", "");
    testing::ProgramRun run = Pos(dir, {"000-000=ATV", "001-000=2"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "000-000 = ATV\r\n001-000 = 00000002\r\n999-999 = \r\n");
  }
  {
    // A status file but no response (the stand-in's status file must come
    // within the time-out: a few seconds, for a busy machine).
    StandInServer server(dir, "00000003", "");
    testing::ProgramRun run = Pos(dir, {"000-000=CRT", "001-000=3"}, 3);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_NE(run.err.find("no response file"), std::string::npos) << run.err;
  }
  // No server at all.
  testing::ProgramRun run = Pos(dir, {"000-000=CRT", "001-000=4"}, 1);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.err.find("no status file"), std::string::npos) << run.err;

  for (const char* number : {"001-000=", "001-000=12a", "003-000=1"}) {
    SCOPED_TRACE(number);
    run = Pos(dir, {"000-000=CRT", number});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find("the request has no number"), std::string::npos) << run.err;
  }
  // A number the file name's eight digits cannot hold: nothing is written.
  run = Pos(dir, {"000-000=CRT", "001-000=123456789"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("the number 123456789 has more than 8 digits"), std::string::npos)
      << run.err;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "in")) {
    EXPECT_EQ(entry.path().filename().string().find("123456789"), std::string::npos);
  }
  std::filesystem::remove_all(dir / "in");
  run = Pos(dir, {"000-000=CRT", "001-000=5"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zemb
