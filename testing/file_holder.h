#ifndef ZEMB_TESTING_FILE_HOLDER_H_
#define ZEMB_TESTING_FILE_HOLDER_H_

// A file held open for writing by another process (header-only, tests only).

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>

#ifdef _WIN32
#include "testing/windows_paths.h"
#endif

namespace zemb::testing {

#ifdef _WIN32

// A second Windows process (zemb-file-holder) that holds a file open for
// writing, as a writer that has not finished, until Release(). (A Linux
// process holding a file is invisible to the programs under Wine.) A child
// that does not say it holds the file is tried again twice; problem() tells
// what went wrong.
class FileHolder {
 public:
  explicit FileHolder(const std::string& path) {
    for (int attempt = 0; attempt < 3 && !holding_; ++attempt) {
      if (attempt > 0) ::Sleep(100);
      Start(path);
    }
  }
  ~FileHolder() { Release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool holding() const { return holding_; }
  const std::string& problem() const { return problem_; }

  // Lets the child close the file and end; returns once it has.
  void Release() {
    if (release_ != nullptr) {
      ::CloseHandle(release_);
      release_ = nullptr;
    }
    if (process_ != nullptr) {
      ::WaitForSingleObject(process_, 30000);
      ::CloseHandle(process_);
      process_ = nullptr;
    }
  }

 private:
  // One child: holding_ when it answered "y", else problem_ says why.
  void Start(const std::string& path) {
    Release();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr;
    HANDLE child_out = nullptr;
    HANDLE ready = nullptr;
    if (!::CreatePipe(&child_in, &release_, &inherit, 0)) {
      problem_ = "CreatePipe failed: error " + std::to_string(::GetLastError());
      return;
    }
    if (!::CreatePipe(&ready, &child_out, &inherit, 0)) {
      problem_ = "CreatePipe failed: error " + std::to_string(::GetLastError());
      ::CloseHandle(child_in);
      return;
    }
    ::SetHandleInformation(release_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(ready, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = nul;
    const std::wstring program = ToWide(WindowsPathOf(ZEMB_FILE_HOLDER));
    std::wstring command = L"\"" + program + L"\" \"" + ToWide(path) + L"\"";
    PROCESS_INFORMATION process{};
    const bool started =
        ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                         nullptr, nullptr, &startup, &process) != 0;
    const DWORD start_error = ::GetLastError();
    ::CloseHandle(child_in);
    ::CloseHandle(child_out);
    if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
    char answer = 'n';
    DWORD got = 0;
    const bool answered = started && ::ReadFile(ready, &answer, 1, &got, nullptr) && got == 1;
    ::CloseHandle(ready);
    if (!started) {
      problem_ = "CreateProcessW failed: error " + std::to_string(start_error);
      return;
    }
    ::CloseHandle(process.hThread);
    process_ = process.hProcess;
    holding_ = answered && answer == 'y';
    if (holding_) return;
    ::CloseHandle(release_);  // the child ends once its input does
    release_ = nullptr;
    ::WaitForSingleObject(process_, 30000);
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    ::CloseHandle(process_);
    process_ = nullptr;
    problem_ = std::string(answered ? "zemb-file-holder could not open the file"
                                    : "zemb-file-holder ended without answering") +
               " (exit code " + std::to_string(code) + ")";
  }

  static std::wstring ToWide(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                        wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(n > 0 ? n : 0));
    return wide;
  }

  HANDLE release_ = nullptr;
  HANDLE process_ = nullptr;
  bool holding_ = false;
  std::string problem_;
};

#else

// A second process that holds a file open, as a writer that has not finished,
// until Release().
class FileHolder {
 public:
  explicit FileHolder(const std::string& path) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
      char c = fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 'n';
    if (pid_ > 0 && ::read(ready[0], &c, 1) != 1) c = 'n';
    ::close(ready[0]);
    holding_ = c == 'y';
    if (!holding_) problem_ = "the child could not open the file";
    release_ = release[1];
  }
  ~FileHolder() { Release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool holding() const { return holding_; }
  const std::string& problem() const { return problem_; }

  // Lets the child close the file and end; returns once it has.
  void Release() {
    if (pid_ <= 0) return;
    char c = 'x';
    (void)!::write(release_, &c, 1);
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
  std::string problem_;
};

#endif

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_FILE_HOLDER_H_
