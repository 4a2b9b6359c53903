/*
 * Provides the POSIX side of the service interface, where running, installing and configuring the
 * service are left to the service manager. Each call does nothing, returns false or an empty
 * result, or fails with an error text saying where that setting lives instead.
 */
#include "zemb/platform/service_host.h"

namespace zemb::platform {

// The function runs nothing and reports false.
bool RunAsService(const std::string&, const std::function<int()>&, int&) { return false; }

void ServiceEnding(int) {}

bool InstallService(const std::string&, const std::string&, const std::string&, const std::string&,
                    std::string& error) {
  error = "services are installed by the package (systemd unit zembd.service)";
  return false;
}

bool RemoveService(const std::string&, std::string& error) {
  error = "services are removed with the package (systemd unit zembd.service)";
  return false;
}

// An empty result means no service-specific working directory.
std::string ServiceWorkingDirectory(const std::string&) { return ""; }

FailureActionsSet SetFailureActions(const std::string&, const FailureActions&, std::string& error) {
  error = "the systemd unit says how the service restarts (Restart=on-failure)";
  return FailureActionsSet::kFailed;
}

bool ReadFailureActions(const std::string&, FailureActions&, std::string& error) {
  error = "the systemd unit says how the service restarts (Restart=on-failure)";
  return false;
}

bool DescribeService(const std::string&, ServiceDescription&, std::string& error) {
  error = "no Windows service on Linux (systemd unit zembd.service)";
  return false;
}

}  // namespace zemb::platform
