#ifndef ZEMB_CORE_SYSTEM_EVENTS_H_
#define ZEMB_CORE_SYSTEM_EVENTS_H_

#include <functional>
#include <string>
#include <vector>

namespace zemb {

// The few events an administrator looks for in the system's event log
// (zembd on Windows: the Event Viewer). The daily log (GravaLog) stays the
// full record: each event here is logged there too, by its own line.
enum class SystemEvent {
  kStarted,               // texts: version, working directory
  kStopped,               // texts: requests drained
  kServerFailure,         // texts: the failure's text
  kSettingsRefused,       // texts: the refusal's text (the settings in use are kept)
  kNoRoomForAnswers,      // texts: output directory (answers wait for room)
  kRoomForAnswers,        // texts: output directory (writing resumed)
  kHostGroupUnreachable,  // texts: the group's addresses, minutes unreachable
  kHostGroupReachable,    // texts: the group's addresses
};

// Whoever writes the events attaches a sink (zembd: the system's event
// log). Called on the reporting thread, one event at a time; texts are
// Windows-1252. DetachSystemEventSink returns once no call is in progress.
using SystemEventSink =
    std::function<void(SystemEvent event, const std::vector<std::string>& texts)>;
void AttachSystemEventSink(SystemEventSink sink);
void DetachSystemEventSink();

// Passes the event to the attached sink; nothing without one.
void ReportSystemEvent(SystemEvent event, const std::vector<std::string>& texts);

}  // namespace zemb

#endif  // ZEMB_CORE_SYSTEM_EVENTS_H_
