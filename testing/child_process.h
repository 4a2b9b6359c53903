#ifndef ZEMB_TESTING_CHILD_PROCESS_H_
#define ZEMB_TESTING_CHILD_PROCESS_H_

// Programs of build/bin run as child processes by the end-to-end tests
// (header-only, tests only). Every wait is bounded; a child still running
// when its object goes away is killed and reaped.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/program_paths.h"
#include "testing/spawn.h"
#include "testing/test_support.h"

namespace zemb::testing {

// The path of program `name` of this build, or empty when the build made no
// such program or it is not there.
inline std::string BinaryPath(const std::string& name) {
  const std::string path = ProgramPathOf(name);
  if (path.empty()) return "";
  return ::access(path.c_str(), X_OK) == 0 ? path : "";
}

class ChildProcess {
 public:
  // Starts `args[0]` with standard output and error appended to
  // `output_path`. Check running() for success.
  ChildProcess(std::vector<std::string> args, std::string output_path, const SpawnOptions& options)
      : output_path_(std::move(output_path)) {
    pid_ = Spawn(std::move(args), options, [&](posix_spawn_file_actions_t* actions) {
      posix_spawn_file_actions_addopen(actions, 1, output_path_.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0600);
      posix_spawn_file_actions_adddup2(actions, 1, 2);
    });
  }

  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() {
    Reap(false);
    return pid_ > 0 && !status_;
  }
  pid_t pid() const { return pid_; }

  // Everything the child has written so far.
  std::string Output() const { return ReadFile(output_path_); }

  // Waits until the output holds `text`; false when it did not within
  // `seconds` (or the child ended without writing it).
  bool WaitForOutput(const std::string& text, double seconds) {
    return WaitFor([&] { return Output().find(text) != std::string::npos || !running(); },
                   seconds) &&
           Output().find(text) != std::string::npos;
  }

  // Waits at most `seconds` for the child to end; its wait status, or none
  // when it still runs.
  std::optional<int> WaitExit(double seconds) {
    WaitFor([&] { return !running(); }, seconds);
    return status_;
  }

  void Signal(int signal_number) {
    if (running()) ::kill(pid_, signal_number);
  }

  // Kills the child (SIGKILL) and reaps it; harmless when it has ended.
  void Kill() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      Reap(true);
    }
  }

 private:
  void Reap(bool block) {
    if (pid_ <= 0 || status_) return;
    int status = 0;
    if (::waitpid(pid_, &status, block ? 0 : WNOHANG) == pid_) status_ = status;
  }

  std::string output_path_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// zemb-hostsim on a loopback port chosen by the system, recording every
// request message it receives (hex, one line each) in `record_log`.
class HostSimulator {
 public:
  HostSimulator(const std::string& program, const std::string& dir,
                std::vector<std::string> extra_args = {})
      : record_log_(dir + "/hostsim-" + std::to_string(++serial_) + ".hex"),
        process_(Args(program, extra_args), dir + "/hostsim-" + std::to_string(serial_) + ".out",
                 {}) {
    if (process_.WaitForOutput("listening on 127.0.0.1:", 10)) {
      std::string out = process_.Output();
      size_t at = out.find("127.0.0.1:");
      port_ = std::atoi(out.c_str() + at + 10);
    }
  }

  int port() const { return port_; }
  ChildProcess& process() { return process_; }

  // The request messages received so far, as upper-case hex.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::string text = ReadFile(record_log_);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) break;  // a line still being written
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }

 private:
  std::vector<std::string> Args(const std::string& program, std::vector<std::string> extra) {
    std::vector<std::string> args = {program, "--port", "0", "--record-log", record_log_};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }

  static inline int serial_ = 0;
  std::string record_log_;
  ChildProcess process_;
  int port_ = 0;
};

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_CHILD_PROCESS_H_
