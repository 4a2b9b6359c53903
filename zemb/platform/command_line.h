#ifndef ZEMB_PLATFORM_COMMAND_LINE_H_
#define ZEMB_PLATFORM_COMMAND_LINE_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace zemb::platform {

// The version of every program, from the build's project version.
std::string_view Version();

// One option a program accepts, named without its leading "--".
struct OptionSpec {
  std::string_view name;
  bool takes_value = false;
};

// The one argument style of every program: long options "--name",
// "--name VALUE" or "--name=VALUE", anywhere among the operands; "--" ends
// the options. "--help" (or "-h") and "--version" are always understood.
//
//   platform::CommandLine args("zemb-pos", kUsage, {{"in", true}, {"out", true}});
//   if (args.Parse(argc, argv) != CommandLine::kRun) return args.Finish();
//
// `usage` is the whole --help text: a "Usage:" line, a one-line description,
// then the options, two spaces in front of each.
class CommandLine {
 public:
  enum Action { kRun, kHelp, kVersion, kBadArguments };

  CommandLine(std::string_view program, std::string_view usage,
              std::initializer_list<OptionSpec> options);

  Action Parse(int argc, const char* const* argv);

  bool Has(std::string_view name) const;
  // The value of the last occurrence, or `fallback` when absent.
  std::string Value(std::string_view name, std::string_view fallback = "") const;
  const std::vector<std::string>& Operands() const { return operands_; }

  // Ends a Parse that did not return kRun: help or version on standard
  // output (exit code 0), or the error and the usage on standard error
  // (exit code 2). Returns the exit code.
  int Finish() const;

  // "<program>: <message>" and the usage on standard error; returns 2.
  int UsageError(std::string_view message) const;

 private:
  struct Given {
    std::string name;
    std::string value;
  };
  const OptionSpec* Find(std::string_view name) const;

  std::string program_;
  std::string usage_;
  std::vector<OptionSpec> specs_;
  std::vector<Given> given_;
  std::vector<std::string> operands_;
  Action action_ = kRun;
  std::string error_;
};

// A whole decimal integer in [low, high]; false for anything else.
bool ParseInteger(std::string_view text, long long low, long long high, long long& value);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_COMMAND_LINE_H_
