#ifndef ZEMB_PLATFORM_SERVICE_HOST_H_
#define ZEMB_PLATFORM_SERVICE_HOST_H_

#include <functional>
#include <string>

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

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_SERVICE_HOST_H_
