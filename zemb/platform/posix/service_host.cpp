#include "zemb/platform/service_host.h"

namespace zemb::platform {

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

std::string ServiceWorkingDirectory(const std::string&) { return ""; }

}  // namespace zemb::platform
