#ifndef ZEMB_TESTING_RUN_PROGRAM_H_
#define ZEMB_TESTING_RUN_PROGRAM_H_

// Runs a program to its end with its standard output and error kept apart
// (header-only, tests only). The wait is bounded: a program still running
// after `seconds` is killed and reported with exit code -1.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/test_support.h"

extern char** environ;

namespace zemb::testing {

struct ProgramRun {
  int exit_code = -1;  // -1: did not start, was killed, or did not end in time
  std::string out;
  std::string err;
};

struct RunOptions {
  std::string cwd;                                       // empty: the test's own
  std::vector<std::string> unset;                        // variables taken out of the environment
  std::vector<std::pair<std::string, std::string>> set;  // added or replaced
  double seconds = 30;
};

inline ProgramRun RunProgram(const std::vector<std::string>& args, const RunOptions& options = {}) {
  TempDir scratch;
  const std::string out_path = scratch / "out";
  const std::string err_path = scratch / "err";

  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const std::string& u : options.unset) dropped = dropped || u == name;
    for (const auto& [n, v] : options.set) dropped = dropped || n == name;
    if (!dropped) environment.push_back(entry);
  }
  for (const auto& [name, value] : options.set) environment.push_back(name + "=" + value);

  std::vector<std::string> arg_copy = args;
  std::vector<char*> argv;
  for (std::string& a : arg_copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  pid_t pid = 0;
  const bool started = !args.empty() && ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(),
                                                      envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);

  ProgramRun run;
  if (!started) return run;
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_RUN_PROGRAM_H_
