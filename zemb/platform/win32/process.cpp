/*
 * Answers questions about processes by id: the current id, whether an id names a live process, and
 * the file name of its program. The last two work through a limited-query handle that is closed
 * before returning.
 */
#include "zemb/platform/process.h"

#include <windows.h>

#include "zemb/platform/win32/wide.h"

namespace zemb::platform {

int64_t ProcessId() { return static_cast<int64_t>(::GetCurrentProcessId()); }

bool ProcessExists(int64_t pid) {
  // Windows process ids are 32-bit DWORDs, so zero, negatives and anything above 0xFFFFFFFF cannot
  // name a process.
  if (pid <= 0 || pid > 0xFFFFFFFFll) return false;
  HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // A process that exists but refuses even limited query access still counts as existing; any
  // other open failure counts as absent.
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // A process that has exited but whose handle can still be opened reports an exit code other than
  // STILL_ACTIVE.
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

std::string ProcessProgramName(int64_t pid) {
  if (pid <= 0 || pid > 0xFFFFFFFFll) return "";
  HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return "";
  wchar_t path[MAX_PATH * 2];
  DWORD length = MAX_PATH * 2;
  const bool named = ::QueryFullProcessImageNameW(process, 0, path, &length) != 0;
  ::CloseHandle(process);
  std::string narrow;
  if (!named || !win32::Narrow(path, narrow)) return "";
  // Keeps only the text after the last slash or backslash, so C:\bin\app.exe gives app.exe. With
  // no separator, npos + 1 wraps to 0 and the whole path is kept.
  return narrow.substr(narrow.find_last_of("\\/") + 1);
}

// Another process's working directory is in its own memory only.
std::optional<bool> ProcessInDirectory(int64_t, const std::string&) { return std::nullopt; }

}  // namespace zemb::platform
