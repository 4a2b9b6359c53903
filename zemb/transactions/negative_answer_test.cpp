/*
 * Checks BuildNegativeAnswer against catalogue transactions 14, 20, 59, 121 and 31 and an unknown
 * code 99. Each case builds a failed request map with Failed, runs the builder at an eight-digit
 * width and compares the resulting (field, occurrence, text) lines with the expected answer. A
 * second test checks that percent signs in the message reach field 030 and the captured log line
 * unchanged.
 */
#include "zemb/transactions/negative_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/catalogue/transaction_catalogue.h"

namespace zemb {
namespace {

using Line = std::tuple<int, int, std::string>;

// Request number 42 at width 8 comes out as "00000042" in field 001.
constexpr int kWidth = 8;
constexpr char kMessage[] = "*ZEMB* Campo [383-000 = 10] invalido";

std::vector<Line> Lines(const FieldMap& map) {
  std::vector<Line> lines;
  for (const FieldEntry& e : map.entries()) lines.emplace_back(e.field, e.occurrence, e.text);
  return lines;
}

// A map as the worker holds it when a request fails: the request's lines
// plus whatever the failing step had added.
FieldMap Failed(int code, std::vector<Line> lines) {
  FieldMap map;
  map.request_number = 42;
  map.transaction_code = code;
  map.catalogue_row = FindTransaction(code);
  // The request lines include entries the builder must discard, such as 011 and 901, which never
  // appear in any expected answer.
  for (const auto& [f, o, text] : lines) map.AddText(f, o, text);
  return map;
}

TEST(BuildNegativeAnswer, FollowsTheResponseLayout) {
  // Twenty digits, so the echoed 003 shows the cut to its first 15: "123456789012345".
  const std::string long_value = "12345678901234567890";
  struct Case {
    const char* what;
    FieldMap map;
    std::vector<Line> expected;
  };
  // clang-format off
  Case cases[] = {
      {"no catalogue row: four entries",
       Failed(99, {{0, 0, "CRT"}, {1, 0, "42"}, {3, 0, "100"}, {11, 0, "99"}}),
       {{0, 0, "???"}, {1, 0, "00000042"}, {30, 0, kMessage}, {999, 999, ""}}},
      {"14: the last 003 echoed, cut to 15 characters",
       Failed(14, {{0, 0, "CHQ"}, {3, 0, "1"}, {3, 1, long_value}, {11, 0, "14"}, {901, 0, "X"}}),
       {{0, 0, "CHQ"}, {1, 0, "00000042"}, {3, 0, "123456789012345"}, {9, 0, "85"},
        {12, 0, ""}, {13, 0, ""}, {22, 0, ""}, {23, 0, ""}, {30, 0, kMessage}, {32, 0, ""},
        {370, 0, ""}, {999, 999, ""}}},
      {"14 without any 003: empty 003",
       Failed(14, {{0, 0, "CHQ"}, {11, 0, "14"}}),
       {{0, 0, "CHQ"}, {1, 0, "00000042"}, {3, 0, ""}, {9, 0, "85"}, {12, 0, ""}, {13, 0, ""},
        {22, 0, ""}, {23, 0, ""}, {30, 0, kMessage}, {32, 0, ""}, {370, 0, ""}, {999, 999, ""}}},
      {"59: no 003 and no 030 in its layout",
       Failed(59, {{0, 0, "CRT"}, {3, 0, "500"}, {11, 0, "59"}}),
       {{0, 0, "CRT"}, {1, 0, "00000042"}, {9, 0, "85"}, {12, 0, ""}, {13, 0, ""},
        {22, 0, ""}, {23, 0, ""}, {32, 0, ""}, {999, 999, ""}}},
      {"20: approved-only fields left out, 371 kept",
       Failed(20, {{0, 0, "CHQ"}, {3, 0, "700"}, {11, 0, "20"}}),
       {{0, 0, "CHQ"}, {1, 0, "00000042"}, {3, 0, "700"}, {9, 0, "85"}, {12, 0, ""},
        {13, 0, ""}, {22, 0, ""}, {23, 0, ""}, {30, 0, kMessage}, {32, 0, ""}, {370, 0, ""},
        {371, 0, ""}, {999, 999, ""}}},
      {"121: declined-only 030 kept, approved-only 013 017 018 019 021 097 100 left out",
       Failed(121, {{0, 0, "CRT"}, {3, 0, "900"}, {11, 0, "121"}}),
       {{0, 0, "CRT"}, {1, 0, "00000042"}, {3, 0, "900"}, {9, 0, "85"}, {12, 0, ""},
        {22, 0, ""}, {23, 0, ""}, {30, 0, kMessage}, {32, 0, ""}, {370, 0, ""},
        {999, 999, ""}}},
  };
  // clang-format on
  for (Case& c : cases) {
    // Names the failing case in every assertion message from this iteration.
    SCOPED_TRACE(c.what);
    BuildNegativeAnswer(c.map, kMessage, kWidth);
    EXPECT_EQ(Lines(c.map), c.expected);
  }
}

TEST(BuildNegativeAnswer, PercentSignsAreKeptInAnswerAndLog) {
  testing::WindowLines window;
  // Both the message and field 003 hold %s, %d and %n conversions; the test expects them copied as
  // text, not expanded as a format.
  const std::string message = "*ZEMB* Campo [003-000 = 5%s%d%n] invalido";
  FieldMap map = Failed(31, {{0, 0, "CRT"}, {3, 0, "5%s%d%n"}, {11, 0, "31"}});
  BuildNegativeAnswer(map, message.c_str(), kWidth);

  std::string field30;
  for (const FieldEntry& e : map.entries()) {
    if (e.field == 30) field30 = e.text;
  }
  EXPECT_EQ(field30, message);
  // Exactly one log line is expected, equal to the message.
  EXPECT_EQ(window.lines(), std::vector<std::string>{message});
}

}  // namespace
}  // namespace zemb
