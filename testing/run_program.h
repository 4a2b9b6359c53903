#ifndef ZEMB_TESTING_RUN_PROGRAM_H_
#define ZEMB_TESTING_RUN_PROGRAM_H_

// Runs a program to its end with its standard output and error kept apart
// (header-only, tests only). The wait is bounded: a program still running
// after `seconds` is killed and reported with exit code -1.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/spawn.h"
#include "testing/test_support.h"

namespace zemb::testing {

struct ProgramRun {
  int exit_code = -1;  // -1: did not start, was killed, or did not end in time
  std::string out;
  std::string err;
};

struct RunOptions : SpawnOptions {
  double seconds = 30;
};

inline ProgramRun RunProgram(const std::vector<std::string>& args, const RunOptions& options = {}) {
  TempDir scratch;
  const std::string out_path = scratch / "out";
  const std::string err_path = scratch / "err";
  const pid_t pid = Spawn(args, options, [&](posix_spawn_file_actions_t* actions) {
    posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  });

  ProgramRun run;
  if (pid <= 0) return run;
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
