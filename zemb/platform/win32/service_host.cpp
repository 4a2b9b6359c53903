/*
 * Runs the program as a Windows service, and installs, removes and inspects its registration.
 * RunAsService stores the name and body in file-scope state, then blocks in the dispatcher, which
 * calls ServiceMain on its own thread. ServiceMain registers OnControl, enters the configured
 * working directory and runs the body, while stop, shutdown and parameter-change requests become
 * control signals. Every state report goes through ReportServiceState under status_lock. The
 * working directory lives under the service's Parameters registry key: it is written at install
 * and read at start and when describing the service.
 */
#include "zemb/platform/service_host.h"

#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "zemb/platform/control_signals.h"
#include "zemb/platform/win32/service_state.h"
#include "zemb/platform/win32/wide.h"

namespace zemb::platform {
namespace {

// Guards status_handle and status, which are written both from ServiceMain's thread and from the
// dispatcher thread that runs OnControl.
std::mutex status_lock;
// Stays null until registration succeeds, so ReportServiceState refuses every report before then,
// as in a console run.
SERVICE_STATUS_HANDLE status_handle = nullptr;
// A single record kept across reports, so that dwCheckPoint can count up through pending states.
SERVICE_STATUS status{};

std::wstring service_name;
// Points at the caller's function object. RunAsService blocks until the service has stopped, so
// the object outlives ServiceMain's use of it.
const std::function<int()>* service_body = nullptr;
// Written by ServiceMain and read by RunAsService after the dispatcher returns.
int service_exit_code = 0;

constexpr wchar_t kWorkingDirectoryValue[] = L"WorkingDirectory";
// Kept unexpanded: WorkingDirectory expands it at start, and InstallService stores it as
// REG_EXPAND_SZ.
constexpr wchar_t kDefaultWorkingDirectory[] = L"%ProgramData%\\zemb";

std::wstring ParametersKey(const std::wstring& name) {
  // For example, the name L"zemb" gives SYSTEM\CurrentControlSet\Services\zemb\Parameters, which
  // is opened under HKEY_LOCAL_MACHINE.
  return L"SYSTEM\\CurrentControlSet\\Services\\" + name + L"\\Parameters";
}

// The service's working directory setting, environment variables expanded.
std::wstring WorkingDirectory(const std::wstring& name) {
  wchar_t value[MAX_PATH] = {};
  // RegGetValueW takes the buffer size in bytes, so MAX_PATH wide characters are 520 bytes.
  DWORD size = sizeof value;
  std::wstring raw = kDefaultWorkingDirectory;
  // RRF_NOEXPAND returns the stored text as it is, so expansion happens only once, below. A
  // missing, too long or empty value keeps the default.
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, ParametersKey(name).c_str(), kWorkingDirectoryValue,
                     RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value,
                     &size) == ERROR_SUCCESS &&
      value[0] != L'\0') {
    raw = value;
  }
  wchar_t expanded[MAX_PATH] = {};
  // The return value counts the terminator and is 0 on failure; a value above MAX_PATH means the
  // buffer was too small, so the unexpanded text is used instead.
  const DWORD length = ::ExpandEnvironmentStringsW(raw.c_str(), expanded, MAX_PATH);
  return length > 0 && length <= MAX_PATH ? expanded : raw;
}

// Runs on the dispatcher thread. Stop and shutdown report STOP_PENDING before asking the body to
// end, a parameter change asks it to reload, and interrogate needs nothing beyond NO_ERROR.
DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      win32::ReportServiceState(SERVICE_STOP_PENDING);
      RaiseControlSignal(ControlSignal::kEnd);
      return NO_ERROR;
    case SERVICE_CONTROL_PARAMCHANGE:
      RaiseControlSignal(ControlSignal::kReload);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      // Any other control is refused; only stop, shutdown and parameter change are ever
      // advertised, and only while RUNNING.
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// Ignores the manager's arguments and registers under the name that RunAsService stored.
void WINAPI ServiceMain(DWORD, wchar_t**) {
  {
    std::lock_guard<std::mutex> guard(status_lock);
    // Registration happens under the lock, so no concurrent report can see status_handle set
    // before dwServiceType is.
    status_handle = ::RegisterServiceCtrlHandlerExW(service_name.c_str(), OnControl, nullptr);
    if (status_handle == nullptr) return;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  }
  // This function never reports RUNNING; NotifyServiceManager with READY=1 does that.
  win32::ReportServiceState(SERVICE_START_PENDING);
  const std::wstring directory = WorkingDirectory(service_name);
  ::CreateDirectoryW(directory.c_str(), nullptr);
  // The result of CreateDirectoryW is not checked, so an existing directory is fine. Only a
  // failure to enter it stops the service, with the Win32 error as the exit code.
  if (!::SetCurrentDirectoryW(directory.c_str())) {
    win32::ReportServiceState(SERVICE_STOPPED, ::GetLastError());
    return;
  }
  // Blocks for the body's whole run, and its int result becomes the service-specific exit code.
  service_exit_code = (*service_body)();
  win32::ReportServiceState(SERVICE_STOPPED, static_cast<DWORD>(service_exit_code));
}

// Must be called before anything else changes the last error; for example, "OpenService" with
// error 5 gives "OpenService failed (error 5)".
std::string LastErrorText(const char* what) {
  return std::string(what) + " failed (error " + std::to_string(::GetLastError()) + ")";
}

}  // namespace

namespace win32 {

// A zero exit code is reported as NO_ERROR, and any other as ERROR_SERVICE_SPECIFIC_ERROR carrying
// the code. Controls are accepted only while RUNNING. Pending states get a 30000 ms wait hint and
// a check point that rises by one per pending report, so START_PENDING gives 1, RUNNING resets it
// to 0, and a later STOP_PENDING gives 1.
bool ReportServiceState(DWORD state, DWORD exit_code) {
  std::lock_guard<std::mutex> guard(status_lock);
  // Returns false before ServiceMain has registered, which makes every report from a console run a
  // no-op.
  if (status_handle == nullptr) return false;
  status.dwCurrentState = state;
  status.dwControlsAccepted =
      state == SERVICE_RUNNING
          ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE
          : 0;
  status.dwWin32ExitCode = exit_code == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = exit_code;
  status.dwWaitHint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? 30000 : 0;
  if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)
    ++status.dwCheckPoint;
  else
    status.dwCheckPoint = 0;
  return ::SetServiceStatus(status_handle, &status) != 0;
}

}  // namespace win32

// Stores the name and body for ServiceMain before the dispatcher starts. The table points into
// service_name's buffer, which lives at file scope.
bool RunAsService(const std::string& name, const std::function<int()>& body, int& exit_code) {
  service_name = win32::Widen(name);
  service_body = &body;
  SERVICE_TABLE_ENTRYW table[] = {{service_name.data(), ServiceMain}, {nullptr, nullptr}};
  // From a console: ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, at once.
  if (!::StartServiceCtrlDispatcherW(table)) return false;
  // Reached only after the service has stopped; on failure, exit_code is left untouched.
  exit_code = service_exit_code;
  return true;
}

// Lets the body report STOPPED with its own exit code early; ServiceMain reports STOPPED again
// when the body returns.
void ServiceEnding(int exit_code) {
  win32::ReportServiceState(SERVICE_STOPPED, static_cast<DWORD>(exit_code));
}

// Registers a demand-start, own-process service that runs this program with the given arguments,
// then stores the working directory. A failed registry write returns false with the service
// already created.
bool InstallService(const std::string& name, const std::string& display_name,
                    const std::string& arguments, const std::string& working_directory,
                    std::string& error) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) {
    error = LastErrorText("OpenSCManager");
    return false;
  }
  // The program path is quoted so that a path with spaces stays one token, and the arguments
  // follow it unquoted.
  const std::wstring command = L"\"" + win32::ProgramPath() + L"\" " + win32::Widen(arguments);
  const std::wstring wide_name = win32::Widen(name);
  // The service's virtual account (no password), never LocalSystem.
  const std::wstring account = L"NT SERVICE\\" + wide_name;
  SC_HANDLE service = ::CreateServiceW(
      manager, wide_name.c_str(), win32::Widen(display_name).c_str(), SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(),
      nullptr, nullptr, nullptr, account.c_str(), nullptr);
  if (service == nullptr) {
    error = LastErrorText("CreateService");
    ::CloseServiceHandle(manager);
    return false;
  }
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  // An empty working_directory stores the default %ProgramData% form.
  const std::wstring directory =
      working_directory.empty() ? kDefaultWorkingDirectory : win32::Widen(working_directory);
  // The size is in bytes and counts the terminating null, so 5 characters take 12 bytes.
  const LSTATUS set = ::RegSetKeyValueW(
      HKEY_LOCAL_MACHINE, ParametersKey(wide_name).c_str(), kWorkingDirectoryValue, REG_EXPAND_SZ,
      directory.c_str(), static_cast<DWORD>((directory.size() + 1) * sizeof(wchar_t)));
  if (set != ERROR_SUCCESS) {
    error = "RegSetKeyValue failed (error " + std::to_string(set) + ")";
    return false;
  }
  return true;
}

// Asks only for DELETE on the service, and error names the call that failed.
bool RemoveService(const std::string& name, std::string& error) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    error = LastErrorText("OpenSCManager");
    return false;
  }
  SC_HANDLE service = ::OpenServiceW(manager, win32::Widen(name).c_str(), DELETE);
  bool ok = service != nullptr && ::DeleteService(service);
  if (!ok) error = LastErrorText(service == nullptr ? "OpenService" : "DeleteService");
  if (service != nullptr) ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return ok;
}

// Gives the expanded directory that ServiceMain would enter, or an empty string when it cannot be
// narrowed.
std::string ServiceWorkingDirectory(const std::string& name) {
  std::string directory;
  return win32::Narrow(WorkingDirectory(win32::Widen(name)).c_str(), directory) ? directory : "";
}

namespace {

// An owned service manager or service handle.
class ServiceHandle {
 public:
  // Owns one SC_HANDLE and closes it on destruction; being move-only, it closes each handle once.
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ~ServiceHandle() {
    if (handle_ != nullptr) {
      win32::ErrorKeeper keep;
      ::CloseServiceHandle(handle_);
    }
  }
  ServiceHandle(ServiceHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  // With move assignment deleted, a ServiceHandle can be returned from a function but never
  // reassigned.
  ServiceHandle& operator=(ServiceHandle&&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// Opens the service `name` with `access`; an empty handle with the reason
// in `error` when it cannot.
ServiceHandle OpenNamedService(const std::string& name, DWORD access, std::string& error) {
  // The manager handle closes when this function returns; the service handle opened from it stays
  // usable on its own.
  ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    error = LastErrorText("OpenSCManager");
    return ServiceHandle(nullptr);
  }
  ServiceHandle service(::OpenServiceW(manager.get(), win32::Widen(name).c_str(), access));
  // A missing service gets a short message, and any other failure carries its Win32 code.
  if (!service) {
    error = ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? "not installed"
                                                             : LastErrorText("OpenService");
  }
  return service;
}

// kNone, and any value outside the listed kinds, gives SC_ACTION_NONE.
SC_ACTION_TYPE ActionType(FailureAction::Kind kind) {
  switch (kind) {
    case FailureAction::kRestart:
      return SC_ACTION_RESTART;
    case FailureAction::kReboot:
      return SC_ACTION_REBOOT;
    case FailureAction::kRunCommand:
      return SC_ACTION_RUN_COMMAND;
    case FailureAction::kNone:
      break;
  }
  return SC_ACTION_NONE;
}

// Any action type not listed reads back as kNone, and writing that back stores SC_ACTION_NONE.
FailureAction::Kind ActionKind(SC_ACTION_TYPE type) {
  switch (type) {
    case SC_ACTION_RESTART:
      return FailureAction::kRestart;
    case SC_ACTION_REBOOT:
      return FailureAction::kReboot;
    case SC_ACTION_RUN_COMMAND:
      return FailureAction::kRunCommand;
    default:
      return FailureAction::kNone;
  }
}

// QueryServiceConfig2W of `level` into `buffer`, grown as asked.
bool QueryConfig2(SC_HANDLE service, DWORD level, std::vector<BYTE>& buffer) {
  // Starts at 1024 bytes. If that is too short, the first call reports the needed size and a
  // second call uses exactly that size.
  buffer.assign(1024, 0);
  DWORD needed = 0;
  if (::QueryServiceConfig2W(service, level, buffer.data(), static_cast<DWORD>(buffer.size()),
                             &needed)) {
    return true;
  }
  // Any failure other than a short buffer ends here, leaving GetLastError set for the caller's
  // message.
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
  buffer.assign(needed, 0);
  return ::QueryServiceConfig2W(service, level, buffer.data(), needed, &needed) != 0;
}

// A null pointer and text that cannot be narrowed both become an empty string.
std::string Narrowed(const wchar_t* text) {
  std::string narrow;
  if (text == nullptr || !win32::Narrow(text, narrow)) return "";
  return narrow;
}

}  // namespace

// Opens with SERVICE_START as well as SERVICE_CHANGE_CONFIG. kFlagRefused means the action list
// was stored but the non-crash flag was not.
FailureActionsSet SetFailureActions(const std::string& name, const FailureActions& actions,
                                    std::string& error) {
  ServiceHandle service = OpenNamedService(name, SERVICE_CHANGE_CONFIG | SERVICE_START, error);
  if (!service) return FailureActionsSet::kFailed;
  std::vector<SC_ACTION> list;
  for (const FailureAction& action : actions.actions) {
    // delay_ms goes straight into SC_ACTION::Delay, which is in milliseconds.
    list.push_back(SC_ACTION{ActionType(action.kind), action.delay_ms});
  }
  SERVICE_FAILURE_ACTIONSW config{};
  config.dwResetPeriod = actions.reset_period_s;
  config.cActions = static_cast<DWORD>(list.size());
  // list must stay alive through the ChangeServiceConfig2W call that reads through this pointer.
  config.lpsaActions = list.data();
  // Restart actions need SERVICE_START on the handle.
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &config)) {
    error = LastErrorText("ChangeServiceConfig2 (failure actions)");
    return FailureActionsSet::kFailed;
  }
  SERVICE_FAILURE_ACTIONS_FLAG flag{actions.on_non_crash_failures ? TRUE : FALSE};
  if (!::ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
    error = LastErrorText("ChangeServiceConfig2 (failure actions flag)");
    return FailureActionsSet::kFlagRefused;
  }
  return FailureActionsSet::kSet;
}

// Replaces actions entirely. The list and reset period come from one query and the flag from a
// second; buffer is reused between them, so config is stale after the second query.
bool ReadFailureActions(const std::string& name, FailureActions& actions, std::string& error) {
  ServiceHandle service = OpenNamedService(name, SERVICE_QUERY_CONFIG, error);
  if (!service) return false;
  std::vector<BYTE> buffer;
  if (!QueryConfig2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer)) {
    error = LastErrorText("QueryServiceConfig2 (failure actions)");
    return false;
  }
  const auto* config = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
  actions = FailureActions();
  actions.reset_period_s = config->dwResetPeriod;
  // lpsaActions points inside buffer, which holds the structure and its array together.
  for (DWORD i = 0; i < config->cActions; ++i) {
    actions.actions.push_back(
        FailureAction{ActionKind(config->lpsaActions[i].Type), config->lpsaActions[i].Delay});
  }
  if (!QueryConfig2(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, buffer)) {
    error = LastErrorText("QueryServiceConfig2 (failure actions flag)");
    return false;
  }
  actions.on_non_crash_failures =
      reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(buffer.data())
          ->fFailureActionsOnNonCrashFailures != FALSE;
  return true;
}

// The first QueryServiceConfigW only probes the size and is expected to fail; if it reports no
// size, one bare structure's worth is tried.
bool DescribeService(const std::string& name, ServiceDescription& description, std::string& error) {
  ServiceHandle service = OpenNamedService(name, SERVICE_QUERY_CONFIG, error);
  if (!service) return false;
  DWORD needed = 0;
  ::QueryServiceConfigW(service.get(), nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed > 0 ? needed : sizeof(QUERY_SERVICE_CONFIGW));
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed)) {
    error = LastErrorText("QueryServiceConfig");
    return false;
  }
  description.command = Narrowed(config->lpBinaryPathName);
  description.account = Narrowed(config->lpServiceStartName);
  // Any other start type, such as boot or system start, reads "at boot".
  description.start = config->dwStartType == SERVICE_AUTO_START     ? "automatic"
                      : config->dwStartType == SERVICE_DEMAND_START ? "on demand"
                      : config->dwStartType == SERVICE_DISABLED     ? "disabled"
                                                                    : "at boot";
  wchar_t value[MAX_PATH] = {};
  // The size is in bytes, as in WorkingDirectory, and the value is read unexpanded, so
  // %ProgramData%\zemb stays as written.
  DWORD size = sizeof value;
  // Cleared first, so a missing value leaves the field empty rather than holding stale text.
  description.working_directory.clear();
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, ParametersKey(win32::Widen(name)).c_str(),
                     kWorkingDirectoryValue, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                     nullptr, value, &size) == ERROR_SUCCESS) {
    description.working_directory = Narrowed(value);
  }
  return true;
}

}  // namespace zemb::platform
