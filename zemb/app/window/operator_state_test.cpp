/*
 * Tests the tray hint's wording and length, OperatorState's change-only hint reporting, its single
 * animation tick, and its behaviour without a tray. They also check that Timer1 asks to close once
 * a TThreadServer sharing the state's flag has ended its routine, whether the routine returned or
 * threw.
 */
#include "zemb/app/window/operator_state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/app/window/thread_server.h"

namespace zemb {
namespace {

TEST(TrayHintTest, SaysZembThenTheMainCounts) {
  CounterSnapshot none;
  EXPECT_EQ(TrayHint(none), "ZEMB");

  CounterSnapshot counts;
  counts.claimed = 4;
  counts.approved = 1;
  counts.declined = 1;
  counts.negative[0] = 1;
  counts.negative[3] = 2;
  counts.in_flight = 1;
  // The expected "3 com erro" is the sum of the two negative slots, 1 + 2.
  EXPECT_EQ(TrayHint(counts), "ZEMB\n4 pedidos: 1 aprovados, 1 negados, 3 com erro, 1 em curso");

  // Counts in the millions still fit a Windows tray tool tip (127 characters).
  CounterSnapshot busy;
  // Seven-digit values in every field are the longest case checked against the tool tip limit.
  busy.claimed = busy.approved = busy.declined = 9999999;
  busy.negative[1] = 9999999;
  busy.in_flight = 9999999;
  EXPECT_LE(TrayHint(busy).size(), 127u);
}

TEST(OperatorStateTest, HintIsReportedOnlyWhenItChanges) {
  OperatorState state(true);
  std::string hint = "unchanged";
  // The state starts with the hint "ZEMB", so an empty snapshot is no change.
  EXPECT_FALSE(state.RefreshHint(CounterSnapshot{}, &hint));  // "ZEMB" from the start
  EXPECT_EQ(hint, "unchanged");
  CounterSnapshot counts;
  counts.claimed = 1;
  counts.in_flight = 1;
  EXPECT_TRUE(state.RefreshHint(counts, &hint));
  EXPECT_EQ(hint, "ZEMB\n1 pedidos: 0 aprovados, 0 negados, 0 com erro, 1 em curso");
  EXPECT_FALSE(state.RefreshHint(counts, &hint));
  // Going back to no claimed requests is itself a change and reports plain "ZEMB".
  EXPECT_TRUE(state.RefreshHint(CounterSnapshot{}, &hint));
  EXPECT_EQ(hint, "ZEMB");
}

TEST(OperatorStateTest, OnlyTheFirstAnimationTickMinimises) {
  OperatorState state(true);
  EXPECT_TRUE(state.TakeAnimationTick());
  EXPECT_FALSE(state.TakeAnimationTick());
  EXPECT_FALSE(state.TakeAnimationTick());
}

TEST(OperatorStateTest, WithoutATrayTheWindowStaysInTheTaskBarAndSaysSo) {
  for (bool tray : {true, false}) {
    SCOPED_TRACE(tray);
    testing::WindowLines lines;
    OperatorState state(tray);
    state.Start();
    EXPECT_EQ(state.HideWhenMinimised(), tray);
    EXPECT_EQ(state.tray_available(), tray);
    // Start() logs a line only when no tray is available, and that line is kNoTrayNotice's raw
    // Windows-1252 bytes.
    EXPECT_EQ(lines.lines().empty(), tray);
    if (!tray) {
      EXPECT_EQ(lines.lines()[0],
                "Bandeja do sistema indispon\xEDvel: janela minimizada na barra de tarefas");
    }
  }
}

// Timer1 closes the program once the server thread's routine has ended,
// however it ended.
TEST(OperatorStateTest, Timer1ClosesAfterTheServerThreadEnds) {
  struct Case {
    const char* name;
    TThreadServer::Routine routine;
    const char* logged;
  };
  // A routine that throws must end the thread just as a routine that returns; the exception's
  // message is the one line logged.
  const Case cases[] = {
      {"routine returns", [] {}, nullptr},
      {"routine throws", [] { throw std::runtime_error("falha"); }, "falha"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WindowLines lines;
    OperatorState state(true);
    state.Start();
    EXPECT_FALSE(state.CloseOnTimer1());
    // The server thread receives the state's flag, so setting it makes CloseOnTimer1() true.
    TThreadServer server(c.routine, state.server_ended_flag());
    EXPECT_TRUE(server.started());
    // Generous: a first exception under Wine on a busy machine takes seconds.
    EXPECT_TRUE(testing::WaitFor([&] { return state.CloseOnTimer1(); }, 60));
    if (c.logged) {
      EXPECT_EQ(lines.lines(), std::vector<std::string>{c.logged});
    }
  }
}

}  // namespace
}  // namespace zemb
