// Every program's command line, run against the binaries of this build:
// --help, --version and bad arguments behave alike everywhere.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/program_paths.h"
#include "testing/run_program.h"
#include "testing/test_support.h"

namespace zemb {
namespace {

using testing::kProgramPaths;
using testing::ProgramRun;
using testing::RunOptions;
using testing::RunProgram;

// No display and a lock directory of the test's own: a window program that
// got past its argument parsing would fail or wait, not answer at once.
RunOptions Headless(const testing::TempDir& runtime) {
  // Each test passes its own TempDir here, so the lock files of the programs under test land in a
  // directory no other run shares.
  RunOptions options;
  // All three display variables are removed, so neither an X nor a Wayland display can be reached
  // from the inherited environment.
  options.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
  options.set = {{"XDG_RUNTIME_DIR", runtime.path()}};
  // Each run is bounded by this limit, so a window program that waits instead of answering cannot
  // stall the whole test.
  options.seconds = 20;
  return options;
}

// A run whose console text has LF line ends: on Windows, where programs end
// their lines with CR LF, each CR LF made LF (a bare LF is a fault).
ProgramRun RunConsole(const std::vector<std::string>& args, const RunOptions& options = {}) {
  ProgramRun run = RunProgram(args, options);
#ifdef _WIN32
  // Both streams get the same treatment: each CR LF pair becomes a single LF, and every other
  // character is copied unchanged.
  for (std::string* text : {&run.out, &run.err}) {
    std::string lines;
    for (size_t i = 0; i < text->size(); ++i) {
      // A CR is dropped only when an LF follows it, so a lone CR stays in the text; for example
      // "a\r\nb\r" becomes "a\nb\r".
      if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
      if ((*text)[i] == '\n') {
        // This looks at the original *text, not at `lines`, so the CR that was just skipped still
        // counts as the LF's partner.
        EXPECT_TRUE(i > 0 && (*text)[i - 1] == '\r') << "bare LF: " << *text;
      }
      lines += (*text)[i];
    }
    *text = lines;
  }
#endif
  return run;
}

// Only used to label traces: each argument is followed by a space, so {"--port", "0"} gives
// "--port 0 ".
std::string Join(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += a + " ";
  return text;
}

TEST(ProgramCommandLine, EveryProgramOfTheBuildExists) {
  // Only checks that each listed path exists on disk; whether it runs is left to the other tests.
  for (const auto& program : kProgramPaths) {
    EXPECT_TRUE(testing::Exists(program.path)) << program.name << " missing at " << program.path;
  }
}

TEST(ProgramCommandLine, HelpGoesToStandardOutputAndExitsZero) {
  testing::TempDir runtime;
  for (const auto& program : kProgramPaths) {
    // The long and the short form must both answer in the same way.
    for (const char* option : {"--help", "-h"}) {
      SCOPED_TRACE(std::string(program.name) + " " + option);
      ProgramRun run = RunConsole({program.path, option}, Headless(runtime));
      EXPECT_EQ(run.exit_code, 0);
      // Help must go entirely to standard output; any text on standard error fails the check.
      EXPECT_EQ(run.err, "");
      // help2man reads these: the usage line, a description, the option list.
      EXPECT_EQ(run.out.rfind(std::string("Usage: ") + program.name, 0), 0u) << run.out;
      const size_t first_end = run.out.find('\n');
      ASSERT_NE(first_end, std::string::npos);
      // The second line must not be empty: if the next LF came right after the first one, there
      // would be no description line.
      EXPECT_NE(run.out.find('\n', first_end + 1), first_end + 1) << "no one-line description";
      EXPECT_NE(run.out.find("\nOptions:\n"), std::string::npos);
      // Each option line starts with two spaces and the option, followed by a space before its
      // description.
      EXPECT_NE(run.out.find("\n  --help "), std::string::npos);
      EXPECT_NE(run.out.find("\n  --version "), std::string::npos);
      // Checks every line, including a last one without an LF, since end is then clamped to the
      // text's size; end - at is the line's length without its LF.
      for (size_t at = 0; at < run.out.size();) {
        size_t end = run.out.find('\n', at);
        if (end == std::string::npos) end = run.out.size();
        EXPECT_LE(end - at, 80u) << run.out.substr(at, end - at);
        at = end + 1;
      }
    }
  }
}

TEST(ProgramCommandLine, VersionComesFromTheProject) {
  testing::TempDir runtime;
  for (const auto& program : kProgramPaths) {
    SCOPED_TRACE(program.name);
    ProgramRun run = RunConsole({program.path, "--version"}, Headless(runtime));
    EXPECT_EQ(run.exit_code, 0);
    // The whole output must be exactly this one LF-ended line; RunConsole has already turned CR LF
    // into LF on Windows.
    EXPECT_EQ(run.out, std::string(program.name) + " (zemb) " + testing::kProjectVersion + "\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(ProgramCommandLine, BadArgumentsPrintTheUsageOnStandardErrorAndExitTwo) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
  };
  std::vector<Case> cases;
  for (const auto& program : kProgramPaths) {
    // Every program gets an unknown long option and an unknown short option, in addition to the
    // specific cases below.
    cases.push_back({program.name, {"--no-such-option"}});
    cases.push_back({program.name, {"-x"}});
  }
  // Values and operands each program refuses.
  const std::vector<Case> specific = {
      {"zembd", {"extra"}},
      {"zemb", {"extra"}},
      {"zemb-window-preview", {"--screenshot"}},
      {"pilotdesk", {"--screenshot"}},
      {"pilotdesk-peer", {"--once=yes"}},
      {"pilotdesk-peer", {"--dir", ""}},
      {"zemb-hostsim", {}},
      {"zemb-hostsim", {"--port", "70000"}},
      {"zemb-hostsim", {"--port", "1x"}},
      {"zemb-hostsim", {"--port=0", "--mode", "chatty"}},
      {"zemb-hostsim", {"--port", "0", "--code", "123"}},
      {"zemb-hostsim", {"--port", "0", "--count", "0"}},
      {"zemb-pos", {}},
      {"zemb-pos", {"--in", "a", "--out", "b"}},
      {"zemb-pos", {"--in", "a", "--out", "b", "--width", "0", "001-000=1"}},
      {"zemb-pos", {"--in", "a", "--out", "b", "--width", "7", "001-000=1"}},
      {"zemb-pos", {"--in", "a", "--out", "b", "--width", "17", "001-000=1"}},
      {"zemb-pos", {"--in", "a", "--out", "b", "not-a-field"}},
      {"zemb-estab", {}},
      {"zemb-estab", {"sign", "f"}},
      {"zemb-estab", {"verify"}},
      {"zemb-codec", {}},
      {"zemb-codec", {"pack"}},
      {"zemb-codec", {"unpack", "--tx", "999", "00"}},
      {"zemb-codec", {"unpack", "--tx", "31", "0"}},
      {"zemb-status", {"extra"}},
      {"zemb-status", {"--file="}},
      {"zemb-status", {"--json=yes"}},
      {"zemb-status", {"--json", "--openmetrics"}},
  };
  for (const Case& c : specific) {
    // A program this build did not make has an empty path, and its specific cases are left out.
    if (!std::string(testing::ProgramPathOf(c.program)).empty()) cases.push_back(c);  // built
  }

  testing::TempDir runtime;
  for (const Case& c : cases) {
    // The program's own path comes first, then the case's arguments as given.
    std::vector<std::string> args = {testing::ProgramPathOf(c.program)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.program + " " + Join(c.args));
    ProgramRun run = RunConsole(args, Headless(runtime));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    // Standard error must begin with "<name>: ", contain a usage line after a newline, and point
    // to --help; nothing may reach standard output.
    EXPECT_EQ(run.err.rfind(c.program + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("\nUsage: " + c.program), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Try '" + c.program + " --help'"), std::string::npos) << run.err;
  }
}

TEST(ProgramCommandLine, OptionValuesMayFollowAnEqualsSign) {
  testing::TempDir dir;
  const std::string file = dir / "est.bin";
  const std::string estab = testing::ProgramPathOf("zemb-estab");
  ASSERT_FALSE(estab.empty());
  ProgramRun issue =
      RunConsole({estab, "issue", file, "--id=12345678", "--key=ABCDEFGH", "--check=0123ABCD"});
  EXPECT_EQ(issue.exit_code, 0) << issue.err;
  // "--" ends the options, so the file after it is read as an operand.
  ProgramRun verify = RunConsole({estab, "verify", "--", file});
  EXPECT_EQ(verify.exit_code, 0) << verify.err;
  EXPECT_EQ(verify.out, "OK 12345678\n");
}

TEST(ProgramCommandLine, WindowProgramsWithoutADisplaySayOneLineAndFail) {
  testing::TempDir runtime;
  for (const auto& program : kProgramPaths) {
    const std::string name = program.name;
    // Only these three programs open windows; all the others are skipped.
    if (name != "zemb" && name != "zemb-window-preview" && name != "pilotdesk") continue;
    SCOPED_TRACE(name);
    // One run has no DISPLAY at all and the other sets one; both must fail in the same one-line
    // way.
    for (const std::string display : {"", ":97"}) {
      RunOptions options = Headless(runtime);
      if (!display.empty()) options.set.push_back({"DISPLAY", display});
      ProgramRun run = RunConsole({program.path}, options);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.err.rfind(name + ": ", 0), 0u) << run.err;
      // The error text is exactly one line: its first LF is also its last character.
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      EXPECT_NE(run.err.find("display"), std::string::npos) << run.err;
    }
  }
}

// zemb-status without --file: a server run by hand in the working
// directory is found (and, with --verbose, named); without any it says
// where it looked. (The service's directory, looked at first, is the
// search's own test.)
TEST(ZembStatus, FindsTheStatusFileOfTheWorkingDirectoryAndSaysWhichItRead) {
  const std::string status = testing::ProgramPathOf("zemb-status");
  ASSERT_FALSE(status.empty());
  testing::TempDir runtime;
  testing::TempDir cwd;
  RunOptions options = Headless(runtime);
  // With RUNTIME_DIRECTORY removed, the search cannot find a file there, so only the working
  // directory can supply the status file.
  options.unset.push_back("RUNTIME_DIRECTORY");
  options.cwd = cwd.path();
  const std::string file = cwd / "zembd.status";

  // With no status file anywhere, the exit code is 1, standard output stays empty, and every path
  // looked at is reported with ": no file".
  ProgramRun none = RunConsole({status, "--openmetrics"}, options);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find(": no file\n"), std::string::npos) << none.err;
  // The working directory's candidate must be the last one named, right before the closing hint.
  EXPECT_NE(none.err.find("zembd.status: no file\nzemb-status: no status file; is zembd running?\n"),
            std::string::npos)
      << none.err;

  // A server that has ended (no process has that id): its last counts.
  testing::WriteFile(file, "zemb-status 1\nversion 9.9\npid 1073741808\nclaimed 7\n");
  // A file naming a process that has ended still has its counts printed, with exit code 3;
  // --verbose adds which process ended and which file was read.
  ProgramRun found = RunConsole({status, "--openmetrics", "--verbose"}, options);
  EXPECT_EQ(found.exit_code, 3) << found.err;
  EXPECT_EQ(found.out.rfind("# HELP zemb_requests_claimed_total ", 0), 0u) << found.out;
  EXPECT_NE(found.out.find("\nzemb_requests_claimed_total 7\n"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("\nzemb_build_info{version=\"9.9\"} 1\n"), std::string::npos);
  EXPECT_NE(found.err.find(": server 1073741808 ended\nzemb-status: read "), std::string::npos)
      << found.err;
  EXPECT_NE(found.err.find("zembd.status\n"), std::string::npos) << found.err;

  testing::WriteFile(file, "[Tempos]\n");
  // Text that is not in the status format is refused with exit code 1, even when it is named with
  // --file.
  ProgramRun garbage = RunConsole({status, "--file", file}, options);
  EXPECT_EQ(garbage.exit_code, 1);
  EXPECT_NE(garbage.err.find("is not a status file of zembd"), std::string::npos) << garbage.err;
}

}  // namespace
}  // namespace zemb
