#ifndef ZEMB_PLATFORM_SYSTEM_EVENT_LOG_H_
#define ZEMB_PLATFORM_SYSTEM_EVENT_LOG_H_

#include <cstdint>
#include <string>
#include <vector>

namespace zemb::platform {

// The system's own event log, read by administrators with the system's
// tools (Windows: the Application log of the Event Viewer). Linux: nothing
// is written there; systemd's journal already has the program's standard
// error.

enum class EventLevel { kInformation, kWarning, kError };

// Makes `source` this process's event source (Windows:
// RegisterEventSourceW); later calls replace it. Thread-safe.
void OpenSystemEventLog(const std::string& source);

// Writes one event: `message_id` names a message of the source's message
// table (severity bits included), `texts` (Windows-1252) are its insertion
// strings %1, %2... False when no source is open or the system refused it.
// Thread-safe; never blocks for long.
bool WriteSystemEvent(EventLevel level, uint32_t message_id, const std::vector<std::string>& texts);

// Registers `source` in the Application log with this program as its
// message file (EventMessageFile, TypesSupported: error, warning,
// information). False with the reason in `error`; Linux: false.
bool RegisterEventLogSource(const std::string& source, std::string& error);
// Removes the registration; a source that is not registered is no error.
bool RemoveEventLogSource(const std::string& source, std::string& error);
// The registered source's message file; empty when it is not registered.
std::string EventSourceMessageFile(const std::string& source);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_SYSTEM_EVENT_LOG_H_
