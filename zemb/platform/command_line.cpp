/*
 * Parses long options for a program. Parse walks argv once and sorts each word into a recorded
 * option, an operand, or a final Action, which it keeps in action_. Has, Value and Operands read
 * that result back. Finish and UsageError then print help, the version or an error, and return the
 * exit code the caller should use.
 */
#include "zemb/platform/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "zemb/platform/version.h"

namespace zemb::platform {
namespace {

void Write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// The synopsis: the usage text up to its first empty line.
std::string_view Synopsis(std::string_view usage) {
  // The synopsis stops at the first blank line, and end + 1 keeps the newline that ends its last
  // line. A usage text with no blank line is used whole.
  size_t end = usage.find("\n\n");
  return end == std::string_view::npos ? usage : usage.substr(0, end + 1);
}

}  // namespace

std::string_view Version() { return kZembVersion; }

CommandLine::CommandLine(std::string_view program, std::string_view usage,
                         std::initializer_list<OptionSpec> options)
    : program_(program), usage_(usage), specs_(options) {}

const OptionSpec* CommandLine::Find(std::string_view name) const {
  for (const OptionSpec& spec : specs_) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// The lists are cleared first, so a second Parse does not carry results over from the first.
CommandLine::Action CommandLine::Parse(int argc, const char* const* argv) {
  given_.clear();
  operands_.clear();
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // A lone "-", an empty word, and every word after "--" are operands.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      operands_.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // Help and version return at once, so any mistakes later in argv go unreported: "--version
    // --bogus" gives kVersion.
    if (arg == "--help" || arg == "-h") return action_ = kHelp;
    if (arg == "--version") return action_ = kVersion;
    // The only short option is "-h"; any other single-dash word is an error.
    if (arg.substr(0, 2) != "--") {
      error_ = "unknown option '" + std::string(arg) + "'";
      return action_ = kBadArguments;
    }
    std::string_view name = arg.substr(2);
    std::string_view inline_value;
    // The split is at the first '=', so "--name=v=w" gives the name "name" and the value "v=w".
    // "--name=" gives an empty value.
    size_t equals = name.find('=');
    const bool has_inline = equals != std::string_view::npos;
    if (has_inline) {
      inline_value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const OptionSpec* spec = Find(name);
    if (spec == nullptr) {
      error_ = "unknown option '--" + std::string(name) + "'";
      return action_ = kBadArguments;
    }
    if (!spec->takes_value) {
      if (has_inline) {
        error_ = "option '--" + std::string(name) + "' takes no value";
        return action_ = kBadArguments;
      }
      given_.push_back({std::string(name), ""});
    } else if (has_inline) {
      given_.push_back({std::string(name), std::string(inline_value)});
    } else if (i + 1 < argc) {
      given_.push_back({std::string(name), argv[++i]});
    } else {
      error_ = "option '--" + std::string(name) + "' needs a value";
      return action_ = kBadArguments;
    }
  }
  // action_ is stored so that Finish can act on this result later.
  return action_ = kRun;
}

bool CommandLine::Has(std::string_view name) const {
  for (const Given& given : given_) {
    if (given.name == name) return true;
  }
  return false;
}

std::string CommandLine::Value(std::string_view name, std::string_view fallback) const {
  // Searching from the end lets the last occurrence win: "--name first --name last" gives "last".
  for (auto it = given_.rbegin(); it != given_.rend(); ++it) {
    if (it->name == name) return it->value;
  }
  return std::string(fallback);
}

// For kRun this prints nothing and returns 0.
int CommandLine::Finish() const {
  switch (action_) {
    case kHelp:
      Write(stdout, usage_);
      std::fflush(stdout);
      return 0;
    case kVersion:
      std::printf("%s (zemb) %s\n", program_.c_str(), kZembVersion);
      std::fflush(stdout);
      return 0;
    case kBadArguments:
      return UsageError(error_);
    case kRun:
      break;
  }
  return 0;
}

// Exit code 2 marks a usage error, apart from the 0 that Finish returns for help and version.
int CommandLine::UsageError(std::string_view message) const {
  std::string text = program_ + ": " + std::string(message) + "\n";
  text += Synopsis(usage_);
  text += "Try '" + program_ + " --help' for more information.\n";
  Write(stderr, text);
  return 2;
}

bool ParseInteger(std::string_view text, long long low, long long high, long long& value) {
  // The copy gives strtoll a NUL-terminated string, which a string_view does not promise.
  std::string copy(text);
  // strtoll would skip leading blanks itself, so a leading space or tab is rejected here first.
  if (copy.empty() || copy[0] == ' ' || copy[0] == '\t') return false;
  char* end = nullptr;
  // errno is reset so that an out-of-range number such as "99999999999999999999" shows up as
  // ERANGE.
  errno = 0;
  long long parsed = std::strtoll(copy.c_str(), &end, 10);
  // *end != '\0' rejects trailing characters, as in "12x". The range check then rejects "65536"
  // when the high bound is 65535.
  if (errno != 0 || end == copy.c_str() || *end != '\0' || parsed < low || parsed > high) {
    return false;
  }
  // `value` is written only on success; on failure it keeps whatever it held before.
  value = parsed;
  return true;
}

}  // namespace zemb::platform
