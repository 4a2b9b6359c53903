// The longer power-cut run: cut points drawn at random (the kind of call,
// which one, before or after it, a burst or one request at a time, the
// directories a kernel wrote back by itself, sometimes a second cut in the
// restart), each through the real zembd with the model preloaded, and a
// table of outcomes at the end.
//
//   zemb-power-cut-run [--runs N] [--seed S] [gtest options]
//
// Each run is a test of its own (RandomCut/PowerCutRun.Run/<i>); the table
// lists every run, its cut points and what became of its requests.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "testing/power_cut/power_cut_fixture.h"

namespace zemb {
namespace {

using testing::CutPoint;
using testing::PowerCutCase;
using testing::PowerCutOutcome;

int runs = 20;
unsigned seed = 1;

struct Row {
  std::string cut;
  std::string outcome;
  bool clean;
};
std::vector<Row> table;

std::string DrawCut(std::mt19937& random, bool burst) {
  static const char* const kPoints[][2] = {
      {"rename", "*/in/*.log"},      {"fsync|fdatasync", "*/zemb-journal/*"},
      {"rename", "*/out/*.sta"},     {"rename", "*/out/*.rsp"},
      {"fsync|fdatasync", "*/out"},  {"create", "*/out/*.tmp"},
      {"fdatasync", "*/out/*.tmp"},
      {"write", "*/zemb-journal/*"}, {"rename", "*/zemb-journal/*"},
  };
  const auto& point = kPoints[random() % std::size(kPoints)];
  const int n = 1 + static_cast<int>(random() % (burst ? 8 : 3));
  return std::string(point[0]) + ":" + std::to_string(n) + ":" +
         (random() % 2 ? "after" : "before") + ":" + point[1];
}

std::vector<std::string> DrawWriteback(std::mt19937& random) {
  std::vector<std::string> dirs;
  for (const char* dir : {"in", "out", "zemb-journal"}) {
    if (random() % 3 == 0) dirs.push_back(dir);
  }
  return dirs;
}

class PowerCutRun : public testing::PowerCutFixture, public ::testing::WithParamInterface<int> {};

TEST_P(PowerCutRun, Run) {
  std::mt19937 random(seed * 7919u + static_cast<unsigned>(GetParam()));
  const bool burst = random() % 3 == 0;
  PowerCutCase c{"random", burst ? 0 : static_cast<int>(random() % 3),
                 burst ? 2 + static_cast<int>(random() % 8) : 1,
                 CutPoint{DrawCut(random, burst), DrawWriteback(random)}};
  if (random() % 4 == 0) {
    c.recovery_cut = CutPoint{DrawCut(random, false), DrawWriteback(random)};
  }
  const PowerCutOutcome outcome = Run(c);
  std::string cut = c.cut.at;
  for (const std::string& dir : c.cut.writeback) cut += " +" + dir;
  if (c.recovery_cut) {
    cut += ", then " + c.recovery_cut->at;
    for (const std::string& dir : c.recovery_cut->writeback) cut += " +" + dir;
  }
  // A cut never reached is no fault of the server: the run had no such call.
  const bool reached = !outcome.cut.empty();
  const bool clean = !reached || outcome.Clean();
  for (char& ch : cut) {
    if (ch == '|') ch = '/';  // a table's column mark
  }
  table.push_back({cut, reached ? outcome.Summary() : "not reached", clean});
  EXPECT_TRUE(clean) << cut << ": " << outcome.Summary();
}

INSTANTIATE_TEST_SUITE_P(RandomCut, PowerCutRun, ::testing::Range(0, 1000));

class Table : public ::testing::Environment {
 public:
  void TearDown() override {
    int faults = 0;
    std::printf("\n| run | cut points (+ written back) | outcome |\n|---|---|---|\n");
    for (size_t i = 0; i < table.size(); ++i) {
      std::printf("| %zu | %s | %s |\n", i, table[i].cut.c_str(), table[i].outcome.c_str());
      faults += table[i].clean ? 0 : 1;
    }
    std::printf("\n%zu runs (seed %u), %d with faults\n", table.size(), seed, faults);
  }
};

}  // namespace
}  // namespace zemb

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) zemb::runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) {
      zemb::seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    }
  }
  // Only the first `runs` of the range.
  std::string filter;
  for (int i = 0; i < zemb::runs; ++i) {
    filter +=
        (filter.empty() ? "" : ":") + std::string("RandomCut/PowerCutRun.Run/") + std::to_string(i);
  }
  ::testing::GTEST_FLAG(filter) = filter;
  ::testing::AddGlobalTestEnvironment(new zemb::Table);
  return RUN_ALL_TESTS();
}
