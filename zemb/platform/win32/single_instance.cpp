#include "zemb/platform/single_instance.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdlib>

#include "zemb/platform/error_text.h"
#include "zemb/platform/files.h"
#include "zemb/platform/win32/wide.h"

namespace zemb::platform {
namespace {

// Whether process `pid` runs and its program is zembd.exe or zemb.exe.
bool RunsServerProgram(DWORD pid) {
  win32::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID != pid) continue;
    return ::lstrcmpiW(entry.szExeFile, L"zembd.exe") == 0 ||
           ::lstrcmpiW(entry.szExeFile, L"zemb.exe") == 0;
  }
  return false;
}

}  // namespace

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
  // The id the holder wrote, read through an open that shares everything and
  // is closed at once: never in the way of the holder or of a server taking
  // the lock.
  char text[32] = {};
  DWORD got = 0;
  {
    win32::Handle reader(::CreateFileW(
        wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!reader.valid() || !win32::IsPlainFile(reader.get())) return std::nullopt;
    if (!::ReadFile(reader.get(), text, sizeof text - 1, &got, nullptr)) got = 0;
  }
  const long long pid = got > 0 ? std::strtoll(text, nullptr, 10) : 0;
  // Another process's id: that process holds the lock while it runs one of
  // the server programs (it writes its id only once it holds the lock and
  // lets the lock go only as it ends). Asked of the system's process list,
  // which a user may read for a service's process too; nothing is opened
  // that could refuse a server starting now, after that process ended.
  if (pid > 0 && pid != static_cast<long long>(::GetCurrentProcessId())) {
    if (RunsServerProgram(static_cast<DWORD>(pid))) return pid;
    return std::nullopt;
  }
  // No id yet (a server is writing it), or this process's own: held while
  // some process has the file open for writing, which an open that shares
  // no writing then finds. That open lasts only as long as the call.
  HANDLE probe = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return std::nullopt;
  }
  if (::GetLastError() != ERROR_SHARING_VIOLATION) return std::nullopt;
  return pid > 0 ? pid : 0;
}

SingleInstanceLock::~SingleInstanceLock() { ::CloseHandle(fd_); }

}  // namespace zemb::platform
