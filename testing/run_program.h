/*
 * Runs a program of the build with standard input from the null device and standard output and
 * error sent to two files in a scratch TempDir, waits at most `seconds`, then reads both files
 * back into a ProgramRun. On Windows it builds a quoted command line and an environment block and
 * starts the program with CreateProcessW and inheritable handles. Elsewhere it calls Spawn with
 * file actions and polls waitpid. The output is read only after the program has ended or been
 * killed.
 */
#ifndef ZEMB_TESTING_RUN_PROGRAM_H_
#define ZEMB_TESTING_RUN_PROGRAM_H_

// Runs a program to its end with its standard output and error kept apart
// (header-only, tests only). The wait is bounded: a program still running
// after `seconds` is killed and reported with exit code -1.

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/spawn_options.h"
#include "testing/test_support.h"
#ifdef _WIN32
#include "testing/windows_paths.h"
#else
#include "testing/spawn.h"
#endif

namespace zemb::testing {

struct ProgramRun {
  int exit_code = -1;  // -1: did not start, was killed, or did not end in time
  std::string out;
  std::string err;
};

// A fractional bound is allowed: it becomes truncated milliseconds on Windows and a double-based
// duration elsewhere.
struct RunOptions : SpawnOptions {
  double seconds = 30;
};

#ifdef _WIN32

namespace run_program_internal {

// The first call, with a null buffer, returns the length in UTF-16 units, which sizes the string
// that the second call fills. Empty input skips both calls.
inline std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  std::wstring wide(static_cast<size_t>(::MultiByteToWideChar(
                        CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0)),
                    L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        static_cast<int>(wide.size()));
  return wide;
}

// One argument as the runtime's command-line parser reads it back.
inline std::wstring Quoted(const std::wstring& arg) {
  // An argument with no whitespace or quote passes as it is. An empty argument is still quoted, as
  // "", so that it is not lost.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  // Each run of backslashes is counted and then written out. Before a quote it is doubled plus one
  // to escape the quote, and at the end it is doubled because the closing quote follows. Elsewhere
  // it is kept as it is. For example, a\"b becomes "a\\\"b".
  for (size_t i = 0;; ++i) {
    size_t backslashes = 0;
    for (; i < arg.size() && arg[i] == L'\\'; ++i) ++backslashes;
    if (i == arg.size()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted += arg[i];
  }
  return quoted + L"\"";
}

// This process's environment changed as `options` says, as CreateProcessW
// takes it: "NAME=value" entries each ended by a NUL, then a NUL.
inline std::wstring Environment(const SpawnOptions& options) {
  std::wstring block;
  wchar_t* strings = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry && *entry; entry += wcslen(entry) + 1) {
    const std::wstring text = entry;
    const std::wstring name = text.substr(0, text.find(L'=', 1));  // "=C:=..." keeps its "="
    bool dropped = false;
    // Names are compared without regard to case. Every variable that `set` names is dropped here
    // so that it appears only once, with its new value appended below.
    for (const std::string& u : options.unset) dropped = dropped || _wcsicmp(Wide(u).c_str(), name.c_str()) == 0;
    for (const auto& [n, v] : options.set) dropped = dropped || _wcsicmp(Wide(n).c_str(), name.c_str()) == 0;
    if (!dropped) block += text + L'\0';
  }
  if (strings) ::FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : options.set) block += Wide(name) + L'=' + Wide(value) + L'\0';
  // The extra NUL ends the block after the last entry's own NUL.
  return block + L'\0';
}

// An inheritable handle, closed when it goes away.
struct InheritedHandle {
  InheritedHandle(const std::string& path, DWORD access, DWORD disposition) {
    // TRUE marks the handle inheritable, so the child can receive it as a standard handle when
    // CreateProcessW passes bInheritHandles.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    handle = ::CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &attributes, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~InheritedHandle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  InheritedHandle(const InheritedHandle&) = delete;
  InheritedHandle& operator=(const InheritedHandle&) = delete;
  HANDLE handle;
};

}  // namespace run_program_internal

inline ProgramRun RunProgram(const std::vector<std::string>& args, const RunOptions& options = {}) {
  using namespace run_program_internal;
  ProgramRun run;
  if (args.empty()) return run;
  TempDir scratch;
  const std::string out_path = scratch / "out";
  const std::string err_path = scratch / "err";
  {
    InheritedHandle in("NUL", GENERIC_READ, OPEN_EXISTING);
    InheritedHandle out(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    InheritedHandle err(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    if (in.handle == INVALID_HANDLE_VALUE || out.handle == INVALID_HANDLE_VALUE ||
        err.handle == INVALID_HANDLE_VALUE) {
      return run;
    }
    // The build writes Linux paths of its programs; Wine sees them on Z:.
    const std::wstring program = Wide(WindowsPathOf(args[0]));
    // The program path is quoted again as the first word, because CreateProcessW receives both the
    // application name and the full command line.
    std::wstring command = Quoted(program);
    for (size_t i = 1; i < args.size(); ++i) command += L' ' + Quoted(Wide(args[i]));
    std::wstring environment = Environment(options);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.handle;
    startup.hStdOutput = out.handle;
    startup.hStdError = err.handle;
    PROCESS_INFORMATION process{};
    const std::wstring cwd = Wide(options.cwd);
    // CREATE_UNICODE_ENVIRONMENT is needed because the block is made of wide characters. A failed
    // start returns with exit_code -1 and empty output.
    if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(),
                          cwd.empty() ? nullptr : cwd.c_str(), &startup, &process)) {
      return run;
    }
    ::CloseHandle(process.hThread);
    // For example, 30 seconds becomes 30000 ms. A timeout or a failed wait terminates the process
    // and waits for it without a bound, leaving exit_code at -1.
    const auto ms = static_cast<DWORD>(options.seconds * 1000);
    if (::WaitForSingleObject(process.hProcess, ms) == WAIT_OBJECT_0) {
      DWORD code = 0;
      if (::GetExitCodeProcess(process.hProcess, &code)) run.exit_code = static_cast<int>(code);
    } else {
      ::TerminateProcess(process.hProcess, 99);
      ::WaitForSingleObject(process.hProcess, INFINITE);
    }
    ::CloseHandle(process.hProcess);
  }
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

#else

inline ProgramRun RunProgram(const std::vector<std::string>& args, const RunOptions& options = {}) {
  TempDir scratch;
  const std::string out_path = scratch / "out";
  const std::string err_path = scratch / "err";
  // The file actions run in the child before the program starts: stream 0 opens /dev/null, and
  // streams 1 and 2 open the scratch files with mode 0600.
  const pid_t pid = Spawn(args, options, [&](posix_spawn_file_actions_t* actions) {
    posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  });

  ProgramRun run;
  // Spawn returns -1 when the program cannot be started. Then exit_code stays -1 and out and err
  // stay empty.
  if (pid <= 0) return run;
  const auto end =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
  int status = 0;
  // The loop polls without blocking every 10 ms, so a deadline can be overshot by about one sleep.
  // A child ended by a signal is reaped without setting exit_code. On timeout, SIGKILL and a
  // blocking waitpid reap the child before the output is read.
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
  // The files are read while the scratch directory still exists; it is removed when RunProgram
  // returns.
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

#endif

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_RUN_PROGRAM_H_
