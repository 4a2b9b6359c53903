/*
 * Writes the program's events to the Windows Application event log and keeps its event source
 * registered there. OpenSystemEventLog opens one source handle shared by all writers under one
 * mutex and replaces any earlier one. WriteSystemEvent reports through that handle only while it
 * exists. RegisterEventLogSource names this program as the source's message file,
 * RemoveEventLogSource deletes the source's key, and EventSourceMessageFile reads the recorded
 * path back.
 */
#include "zemb/platform/system_event_log.h"

#include <mutex>

#include "zemb/platform/win32/wide.h"

namespace zemb::platform {
namespace {

// The trailing backslash lets the source name be appended straight on to form the source's own
// key.
constexpr wchar_t kApplicationLogKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";
constexpr DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;

std::mutex source_lock;
// Null until a registration succeeds; a failed reopen also leaves it null, so every later
// WriteSystemEvent returns false.
HANDLE source_handle = nullptr;

WORD EventType(EventLevel level) {
  switch (level) {
    case EventLevel::kError:
      return EVENTLOG_ERROR_TYPE;
    case EventLevel::kWarning:
      return EVENTLOG_WARNING_TYPE;
    case EventLevel::kInformation:
      break;
  }
  return EVENTLOG_INFORMATION_TYPE;
}

std::string RegistryError(const char* what, LSTATUS status) {
  return std::string(what) + " failed (error " + std::to_string(status) + ")";
}

}  // namespace

// The source is opened before the lock is taken, so the system call never holds up writers; the
// old handle is released under the lock so no writer can still be using it.
void OpenSystemEventLog(const std::string& source) {
  // An unregistered source still writes (the Event Viewer then cannot
  // format the message, and shows the insertion strings).
  HANDLE opened = ::RegisterEventSourceW(nullptr, win32::Widen(source).c_str());
  std::lock_guard<std::mutex> guard(source_lock);
  if (source_handle != nullptr) ::DeregisterEventSource(source_handle);
  source_handle = opened;
}

bool WriteSystemEvent(EventLevel level, uint32_t message_id,
                      const std::vector<std::string>& texts) {
  std::vector<std::wstring> wide;
  wide.reserve(texts.size());
  for (const std::string& text : texts) wide.push_back(win32::Widen(text));
  std::vector<const wchar_t*> strings;
  // These point into `wide`, which must stay alive until ReportEventW returns.
  for (const std::wstring& text : wide) strings.push_back(text.c_str());
  std::lock_guard<std::mutex> guard(source_lock);
  if (source_handle == nullptr) return false;
  return ::ReportEventW(source_handle, EventType(level), 0, message_id, nullptr,
                        static_cast<WORD>(strings.size()), 0,
                        strings.empty() ? nullptr : strings.data(), nullptr) != 0;
}

bool RegisterEventLogSource(const std::string& source, std::string& error) {
  const std::wstring key = kApplicationLogKey + win32::Widen(source);
  const std::wstring program = win32::ProgramPath();
  if (program.empty()) {
    error = "GetModuleFileName failed (error " + std::to_string(::GetLastError()) + ")";
    return false;
  }
  // The size in bytes counts the terminating null; a 30-character path gives 62 bytes.
  LSTATUS status = ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EventMessageFile",
                                     REG_EXPAND_SZ, program.c_str(),
                                     static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
  if (status == ERROR_SUCCESS) {
    // Written only when EventMessageFile succeeded, so the status reported is that of the first
    // failure.
    status = ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"TypesSupported", REG_DWORD,
                               &kTypesSupported, sizeof kTypesSupported);
  }
  if (status != ERROR_SUCCESS) {
    error = RegistryError("RegSetKeyValue", status);
    return false;
  }
  return true;
}

bool RemoveEventLogSource(const std::string& source, std::string& error) {
  const std::wstring key = kApplicationLogKey + win32::Widen(source);
  const LSTATUS status = ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  // A key that is already gone counts as removed, so removing twice succeeds.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    error = RegistryError("RegDeleteTree", status);
    return false;
  }
  return true;
}

std::string EventSourceMessageFile(const std::string& source) {
  const std::wstring key = kApplicationLogKey + win32::Widen(source);
  wchar_t value[MAX_PATH * 2] = {};
  DWORD size = sizeof value;
  // RRF_NOEXPAND returns the value as stored, with any environment variables unexpanded; `size` is
  // in bytes, not characters.
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"EventMessageFile",
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value,
                     &size) != ERROR_SUCCESS) {
    // Empty when the source is not registered or the value cannot be read.
    return "";
  }
  std::string narrow;
  // "?" marks a path that has no Windows-1252 form.
  return win32::Narrow(value, narrow) ? narrow : "?";
}

}  // namespace zemb::platform
