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
// process holding a file is invisible to the programs under Wine.)
class FileHolder {
 public:
  explicit FileHolder(const std::string& path) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr;
    HANDLE child_out = nullptr;
    HANDLE ready = nullptr;
    if (!::CreatePipe(&child_in, &release_, &inherit, 0)) return;
    if (!::CreatePipe(&ready, &child_out, &inherit, 0)) return;
    ::SetHandleInformation(release_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(ready, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_in;
    startup.hStdOutput = child_out;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command =
        L"\"" + ToWide(WindowsPathOf(ZEMB_FILE_HOLDER)) + L"\" \"" + ToWide(path) + L"\"";
    const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                                          nullptr, nullptr, &startup, &process_) != 0;
    ::CloseHandle(child_in);
    ::CloseHandle(child_out);
    char answer = 'n';
    DWORD got = 0;
    if (started && (!::ReadFile(ready, &answer, 1, &got, nullptr) || got != 1)) answer = 'n';
    ::CloseHandle(ready);
    holding_ = answer == 'y';
    if (started) ::CloseHandle(process_.hThread);
  }
  ~FileHolder() { Release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool holding() const { return holding_; }

  // Lets the child close the file and end; returns once it has.
  void Release() {
    if (release_ != nullptr) {
      ::CloseHandle(release_);
      release_ = nullptr;
    }
    if (process_.hProcess != nullptr) {
      ::WaitForSingleObject(process_.hProcess, 30000);
      ::CloseHandle(process_.hProcess);
      process_.hProcess = nullptr;
    }
  }

 private:
  static std::wstring ToWide(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                        wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(n > 0 ? n : 0));
    return wide;
  }

  HANDLE release_ = nullptr;
  PROCESS_INFORMATION process_{};
  bool holding_ = false;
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
    release_ = release[1];
  }
  ~FileHolder() { Release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  bool holding() const { return holding_; }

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
};

#endif

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_FILE_HOLDER_H_
