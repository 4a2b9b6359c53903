#include "zemb/platform/system_event_log.h"

namespace zemb::platform {

// systemd's journal keeps the standard error already: nothing more here.

void OpenSystemEventLog(const std::string&) {}

bool WriteSystemEvent(EventLevel, uint32_t, const std::vector<std::string>&) { return false; }

bool RegisterEventLogSource(const std::string&, std::string& error) {
  error = "no system event log to register with";
  return false;
}

bool RemoveEventLogSource(const std::string&, std::string&) { return true; }

std::string EventSourceMessageFile(const std::string&) { return ""; }

}  // namespace zemb::platform
