/*
 * Runs PrintableLine over a table of messages, flags, limits and expected lines, also checking the
 * NUL after each result and that its length stays within the limit.
 */
#include "zemb/core/log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zemb {
namespace {

TEST(PrintableLineTest, EscapesControlBytesAndCutsWithAMark) {
  struct Case {
    std::string message;
    bool complete;
    size_t limit;
    std::string expected;
  };
  // For "one too long" at limit 11, the 12 bytes pass the limit, so room is 11 - 5 = 6: "one to"
  // and then the mark.
  const Case cases[] = {
      {"plain \xE7\xE3o \xFF", true, 40, "plain \xE7\xE3o \xFF"},
      {std::string("a\0b", 3), true, 40, "a\\x00b"},
      {"\x01\x1F\x20\x7E\x7F\x80", true, 40, "\\x01\\x1F ~\\x7F\x80"},
      {"\n\n*** kept\nnot kept\r", true, 40, "\n\n*** kept\\x0Anot kept\\x0D"},
      {"exactly ten", true, 11, "exactly ten"},
      {"one too long", true, 11, "one to[...]"},
      {"abcd\x1Bxyz", true, 10, "abcd[...]"},  // the escape is left out whole
      {"short", false, 40, "short[...]"},
      {"abcdef", true, 3, "[.."},
  };
  for (const Case& c : cases) {
    char out[64];
    const size_t length = PrintableLine(c.message, c.complete, out, c.limit);
    EXPECT_EQ(std::string(out, length), c.expected) << c.message;
    EXPECT_EQ(out[length], '\0');
    EXPECT_LE(length, c.limit);
  }
}

}  // namespace
}  // namespace zemb
