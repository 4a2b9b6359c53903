/*
 * Tests CommandLine and ParseInteger using tables of argument lists. It checks where options can
 * appear and which occurrence wins, how "--" ends the options, which Action each mistake or
 * request gives, and which texts parse as integers in range.
 */
#include "zemb/platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zemb::platform {
namespace {

// The blank line after the first two lines makes those two lines the synopsis that UsageError
// prints.
constexpr char kUsage[] =
    "Usage: tool [OPTION]... FILE\n"
    "Does one thing.\n"
    "\n"
    "Options:\n"
    "  --name VALUE  a value\n";

// "tool" goes in as argv[0], which Parse skips. The pointers into `words` stay valid because
// `words` outlives the call.
CommandLine::Action ParseArgs(CommandLine& args, std::vector<std::string> words) {
  std::vector<const char*> argv = {"tool"};
  for (const std::string& w : words) argv.push_back(w.c_str());
  return args.Parse(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, ParsesOptionsAnywhereAmongOperands) {
  struct Case {
    std::vector<std::string> words;
    std::string name;
    bool flag;
    std::vector<std::string> operands;
  } cases[] = {
      {{"a", "--name", "v", "b"}, "v", false, {"a", "b"}},
      {{"--name=v=w", "--flag", "a"}, "v=w", true, {"a"}},
      {{"--name", "first", "--name", "last"}, "last", false, {}},
      {{"--name", "--flag"}, "--flag", false, {}},  // a value is taken as it is
      {{"--name=", "-", "a"}, "", false, {"-", "a"}},
      {{"--", "--flag", "--name"}, "", false, {"--flag", "--name"}},
  };
  // Each case gets a new CommandLine, with "name" taking a value and "flag" taking none.
  for (const Case& c : cases) {
    CommandLine args("tool", kUsage, {{"name", true}, {"flag", false}});
    ASSERT_EQ(ParseArgs(args, c.words), CommandLine::kRun);
    EXPECT_EQ(args.Value("name"), c.name);
    EXPECT_EQ(args.Has("flag"), c.flag);
    EXPECT_EQ(args.Operands(), c.operands);
  }
}

TEST(CommandLine, RecognisesHelpVersionAndMistakes) {
  struct Case {
    std::vector<std::string> words;
    CommandLine::Action action;
  } cases[] = {
      {{"--help"}, CommandLine::kHelp},
      {{"a", "-h"}, CommandLine::kHelp},
      {{"--version", "--bogus"}, CommandLine::kVersion},
      {{"--bogus"}, CommandLine::kBadArguments},
      {{"-n"}, CommandLine::kBadArguments},
      {{"--name"}, CommandLine::kBadArguments},
      {{"--flag=1"}, CommandLine::kBadArguments},
      {{"--nam", "x"}, CommandLine::kBadArguments},  // no abbreviations
  };
  for (const Case& c : cases) {
    CommandLine args("tool", kUsage, {{"name", true}, {"flag", false}});
    // Printing the first word identifies a failing case; every case has at least one word.
    EXPECT_EQ(ParseArgs(args, c.words), c.action) << c.words[0];
  }
}

TEST(CommandLine, ParseIntegerTakesWholeNumbersInRange) {
  struct Case {
    const char* text;
    bool ok;
    long long value;
  } cases[] = {
      {"0", true, 0},      {"65535", true, 65535},
      {"65536", false, 0}, {"-1", false, 0},
      {"12x", false, 0},   {"", false, 0},
      {" 1", false, 0},    {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    // The -7 start value is only read back when the parse succeeds, so it must always be
    // overwritten then.
    long long value = -7;
    EXPECT_EQ(ParseInteger(c.text, 0, 65535, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

}  // namespace
}  // namespace zemb::platform
