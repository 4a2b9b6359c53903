// zemb-hostsim's mixed mode: a seeded fault per connection, and what the
// host exchange makes of each.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/sample_requests.h"
#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/errors.h"
#include "zemb/transactions/host_exchange.h"
#include "zemb/transactions/loopback_test_host.h"

namespace zemb {
namespace {

// The exact error texts the exchange throws as Erro, compared whole with e.what() below.
constexpr char kReceiveFailed[] = "02 *ZEMB* Erro na comunica\xE7\xE3o(Recebimento)";
constexpr char kSendFailed[] = "01 *ZEMB* Erro na comunica\xE7\xE3o(Envio)";
// Every choice mixed mode can make; the plan of seed 42 must contain each one and nothing else,
// and the counts line lists them in this order.
const std::vector<std::string> kChoices = {"approve", "decline",  "refuse",      "silence",
                                           "half",    "oversize", "zero-length", "garbage",
                                           "dribble", "reset"};

// getline splits at '\n'; a last line without a newline still counts, and an empty text gives no
// lines, so a plan that wrote nothing fails the size checks.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// EXPECT_FALSE records the failure without stopping, so each test also asserts on the returned
// path before using it.
std::string Program() {
  std::string program = testing::BinaryPath("zemb-hostsim");
  EXPECT_FALSE(program.empty()) << "zemb-hostsim not built";
  return program;
}

// The first `count` choices of `seed`, from --plan.
std::vector<std::string> Plan(const std::string& program, const std::string& dir, int seed,
                              int count) {
  // The counter gives each call its own output file, so the three plans of one test in one TempDir
  // never overwrite one another.
  static int serial = 0;
  const std::string out = dir + "/plan-" + std::to_string(++serial) + ".txt";
  testing::ChildProcess plan(
      {program, "--plan", std::to_string(count), "--seed", std::to_string(seed)}, out, {});
  // A plan that does not exit in time, or exits nonzero, fails the test, but its output file is
  // still read.
  std::optional<int> status = plan.WaitExit(10);
  EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  return Lines(testing::ReadFile(out));
}

TEST(HostSimMixedModeTest, SeedGivesTheSameSequenceAndEveryChoice) {
  const std::string program = Program();
  ASSERT_FALSE(program.empty());
  testing::TempDir dir;
  const std::vector<std::string> first = Plan(program, dir.path(), 42, 300);
  ASSERT_EQ(first.size(), 300u);
  EXPECT_EQ(Plan(program, dir.path(), 42, 300), first);
  EXPECT_NE(Plan(program, dir.path(), 43, 300), first);
  const std::set<std::string> seen(first.begin(), first.end());
  EXPECT_EQ(seen, std::set<std::string>(kChoices.begin(), kChoices.end()));
}

// Only occurrence 0 of the field is taken; "(absent)" tells a missing field from one with empty
// text.
std::string Field(const FieldMap& map, int field) {
  for (const FieldEntry& e : map.entries()) {
    if (e.field == field && e.occurrence == 0) return e.text;
  }
  return "(absent)";
}

// Every choice through a real exchange: the faults end in the receive
// failure (a refusal may also fail the send), never in a crash; approved
// answers carry the authorisation the simulator recorded for them.
TEST(HostSimMixedModeTest, EveryChoiceThroughTheExchange) {
  const std::string program = Program();
  ASSERT_FALSE(program.empty());
  testing::TempDir dir;
  const int seed = 7;
  std::vector<std::string> plan = Plan(program, dir.path(), seed, 300);
  ASSERT_EQ(plan.size(), 300u);
  // The shortest run of connections that meets every choice.
  size_t runs = 0;
  // Counts leading plan entries until all ten choices have been seen: if the last new choice first
  // appears at index 23, runs ends at 24.
  for (std::set<std::string> seen; seen.size() < kChoices.size(); ++runs)
    seen.insert(plan.at(runs));
  plan.resize(runs);

  const std::string record = dir / "record.txt";
  const std::string counts = dir / "counts.txt";
  // The same seed as the plan, so connection i meets plan[i].
  testing::HostSimulator host(program, dir.path(),
                              {"--mode", "mixed", "--seed", std::to_string(seed), "--record",
                               record, "--counts", counts, "--dribble-ms", "1"});
  ASSERT_GT(host.port(), 0) << host.process().Output();
  AddressGroup group;
  group.Assign({{"127.0.0.1", testing::LoopbackAddress()}}, host.port());

  // "-" stays in the record line of every connection that was not approved; approve and dribble
  // replace it with field 12.
  std::vector<std::string> authorisations(plan.size(), "-");
  for (size_t i = 0; i < plan.size(); ++i) {
    const std::string& choice = plan[i];
    SCOPED_TRACE(std::to_string(i) + " " + choice);
    testing::WindowLines log;
    FieldMap map = testing::Request31();
    std::string error;
    try {
      // Only Erro is caught and turned into text; any other exception escapes and fails the test.
      HostExchange(map, group, 1, 3, 8);
    } catch (const Erro& e) {
      error = e.what();
    }
    if (choice == "approve" || choice == "dribble") {
      EXPECT_EQ(error, "");
      EXPECT_EQ(Field(map, 9), "00");
      authorisations[i] = Field(map, 12);
    } else if (choice == "decline") {
      EXPECT_EQ(error, "");
      EXPECT_EQ(Field(map, 9), "05");
    } else if (choice == "zero-length") {
      // A zero-length answer raises no error and leaves the map as the request was, without field
      // 9.
      EXPECT_EQ(error, "");
      EXPECT_EQ(Field(map, 9), "(absent)");  // the request as sent
    } else if (choice == "refuse") {
      EXPECT_TRUE(error == kReceiveFailed || error == kSendFailed) << error;
    } else if (choice == "garbage") {
      // Decoded or refused by the decoder; either way an answer.
    } else {
      EXPECT_EQ(error, kReceiveFailed);
      if (choice == "silence") {
        // The WindowLines is built inside the loop, so it holds only what this one exchange
        // logged.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"recv TimeOut = 1s, Len = 0"});
      }
      if (choice == "half") {
        EXPECT_EQ(log.lines(), std::vector<std::string>{"recv TimeOut = 1s, Len = 115"});
      }
    }
  }

  // The simulator must exit 0 after SIGTERM, having written its record and counts files before
  // they are read.
  host.process().Signal(SIGTERM);
  std::optional<int> status = host.process().WaitExit(10);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

  // One record line per connection: number, code, key (field 003 as packed),
  // choice,
  // authorisation.
  std::vector<std::string> lines = Lines(testing::ReadFile(record));
  ASSERT_EQ(lines.size(), plan.size());
  // Record lines may be out of order; stoul reads the leading connection number up to the first
  // space.
  std::sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    return std::stoul(a) < std::stoul(b);
  });
  std::map<std::string, int> expected_counts;
  for (size_t i = 0; i < plan.size(); ++i) {
    ++expected_counts[plan[i]];
    // A refused connection is never read, so its code and key show as "-"; any other connection
    // shows code 31 and field 003 as packed.
    const bool read = plan[i] != "refuse";
    EXPECT_EQ(lines[i], std::to_string(i) + (read ? " 31 000000001500 " : " - - ") + plan[i] + " " +
                            authorisations[i]);
  }
  // Built as "mixed: approve=N decline=N ..." with a count for every choice, zero included,
  // because operator[] inserts the choices never met.
  std::string counts_line = "mixed:";
  for (const std::string& choice : kChoices) {
    counts_line += " " + choice + "=" + std::to_string(expected_counts[choice]);
  }
  EXPECT_EQ(testing::ReadFile(counts), counts_line + "\n");
  // The same line must also appear in the simulator's captured output.
  EXPECT_NE(host.process().Output().find(counts_line), std::string::npos);
}

}  // namespace
}  // namespace zemb
