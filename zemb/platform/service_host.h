#ifndef ZEMB_PLATFORM_SERVICE_HOST_H_
#define ZEMB_PLATFORM_SERVICE_HOST_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zemb::platform {

// The program as a service of the system's service manager.
//
// Windows: when the Service Control Manager started the program, runs
// `body` as the service `name` and returns true with its exit code in
// `exit_code`: the service reports START_PENDING, changes to its working
// directory (the service's setting "WorkingDirectory", by default
// %ProgramData%\zemb, created when missing), and runs `body`; READY=1 to
// NotifyServiceManager reports RUNNING, STOPPING=1 STOP_PENDING; the
// controls STOP and SHUTDOWN reach HandleControlSignals' handler as kEnd,
// PARAMCHANGE as kReload. Started from a console it returns false at once.
// Linux: always false (systemd runs the program as it is).
bool RunAsService(const std::string& name, const std::function<int()>& body, int& exit_code);

// Tells the service manager that the service ends with `exit_code`
// (Windows: STOPPED); nothing outside a service. Call it just before the
// process ends.
void ServiceEnding(int exit_code);

// Registers the service `name` to start this program with `arguments`,
// started on demand under its virtual account (NT SERVICE\<name>), with
// its working directory (empty: the default). False
// with the reason in `error`. Windows only (Linux: false, the package
// installs a systemd unit).
bool InstallService(const std::string& name, const std::string& display_name,
                    const std::string& arguments, const std::string& working_directory,
                    std::string& error);
bool RemoveService(const std::string& name, std::string& error);

// The working directory the service `name` runs in (Windows: its setting
// "WorkingDirectory", else %ProgramData%\zemb, environment variables
// expanded), whether or not it is installed; empty where the service
// manager fixes the directories (Linux: the package's unit).
std::string ServiceWorkingDirectory(const std::string& name);

// What the service manager does when the service fails (Windows' failure
// actions): action N for the Nth failure since the count was last reset,
// the last one for every later failure; the count is reset after
// `reset_period_s` without a failure. `on_non_crash_failures` (the
// failure-actions flag): a stop with an exit status other than 0 counts
// as a failure too, not only a process that ends without reporting STOPPED.
struct FailureAction {
  enum Kind { kNone, kRestart, kReboot, kRunCommand };
  Kind kind = kNone;
  uint32_t delay_ms = 0;
  bool operator==(const FailureAction&) const = default;
};
struct FailureActions {
  std::vector<FailureAction> actions;
  uint32_t reset_period_s = 0;
  bool on_non_crash_failures = false;
  bool operator==(const FailureActions&) const = default;
};

enum class FailureActionsSet {
  kSet,
  // The actions are set; the system does not know the flag (Wine).
  kFlagRefused,
  kFailed,
};

// Sets the failure actions of the installed service `name`; the reason of
// a refusal in `error` (kFlagRefused, kFailed). Linux: kFailed (the unit
// says Restart=).
FailureActionsSet SetFailureActions(const std::string& name, const FailureActions& actions,
                                    std::string& error);
// Reads them back; false with the reason in `error`.
bool ReadFailureActions(const std::string& name, FailureActions& actions, std::string& error);

// The installed service's registration.
struct ServiceDescription {
  std::string command;  // program and arguments
  std::string start;    // "automatic", "on demand", "disabled"
  std::string account;
  std::string working_directory;  // the setting, unexpanded; empty: the default
};
// False with the reason in `error` (not installed: "not installed").
bool DescribeService(const std::string& name, ServiceDescription& description, std::string& error);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_SERVICE_HOST_H_
