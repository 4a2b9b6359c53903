#include "zemb/platform/single_instance.h"

#include <windows.h>

#include <cstdlib>

#include "zemb/platform/error_text.h"
#include "zemb/platform/files.h"
#include "zemb/platform/win32/wide.h"

namespace zemb::platform {

// One server per working directory (its zemb.ini, journal and status file):
// "zemb.lock" there, held open for writing without sharing writes. The
// system closes it when the process dies, so a crashed server never blocks
// the next start.
std::string SingleInstanceLock::DefaultPath() {
  const std::string directory = CurrentDirectory();
  return win32::WithSeparator(directory.empty() ? "." : directory) + "zemb.lock";
}

std::string SingleInstanceLock::WorkingDirectoryPath() { return DefaultPath(); }

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(std::string* refusal) {
  return AcquirePath(DefaultPath(), refusal);
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::Acquire(const std::string& directory,
                                                                std::string* refusal) {
  return AcquirePath(win32::WithSeparator(directory) + "zemb.lock", refusal);
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::AcquirePath(const std::string& path,
                                                                    std::string* refusal) {
  auto refuse = [&](const std::string& why) -> std::unique_ptr<SingleInstanceLock> {
    if (refusal != nullptr) *refusal = why;
    return nullptr;
  };
  const std::wstring wide = win32::Widen(path);
  HANDLE file =
      ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_SHARING_VIOLATION) {
      return refuse("cannot open the lock file " + path + ": " +
                    ErrorText(static_cast<int>(error)));
    }
    // Held: the holder's process id, for the message.
    std::string who = "another server holds the lock " + path;
    win32::Handle reader(::CreateFileW(wide.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    char holder[32] = {};
    DWORD got = 0;
    if (reader.valid() && ::ReadFile(reader.get(), holder, sizeof holder - 1, &got, nullptr)) {
      const long pid = std::strtol(holder, nullptr, 10);
      if (pid > 0) who += " (process " + std::to_string(pid) + ")";
    }
    return refuse(who);
  }
  if (!win32::IsPlainFile(file)) {
    ::CloseHandle(file);
    return refuse("the lock file " + path + " is not a regular file");
  }
  const std::string pid = std::to_string(::GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  ::SetEndOfFile(file);
  ::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  return std::make_unique<SingleInstanceLock>(Key{}, file, path);
}

std::optional<int64_t> SingleInstanceLock::Holder(const std::string& path) {
  const std::wstring wide = win32::Widen(path);
  // Sharing everything: never in the way of the holder or of a server
  // taking the lock.
  win32::Handle reader(::CreateFileW(
      wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!reader.valid() || !win32::IsPlainFile(reader.get())) return std::nullopt;
  char text[32] = {};
  DWORD got = 0;
  if (!::ReadFile(reader.get(), text, sizeof text - 1, &got, nullptr)) got = 0;
  // Held while some process has it open for writing: an open that shares
  // no writing is then refused. That open lasts only as long as the call;
  // a server starting meanwhile waits for the lock or tries again.
  HANDLE probe = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return std::nullopt;
  }
  if (::GetLastError() != ERROR_SHARING_VIOLATION) return std::nullopt;
  const long long pid = got > 0 ? std::strtoll(text, nullptr, 10) : 0;
  return pid > 0 ? pid : 0;
}

SingleInstanceLock::~SingleInstanceLock() { ::CloseHandle(fd_); }

}  // namespace zemb::platform
