#ifndef ZEMB_APP_SYSTEM_EVENT_MESSAGES_H_
#define ZEMB_APP_SYSTEM_EVENT_MESSAGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "zemb/core/system_events.h"
#include "zemb/platform/system_event_log.h"

namespace zemb {

// zembd's event source and its message table (zembd_messages.mc, compiled
// into zembd.exe): the identifiers carry the severity bits.
inline constexpr char kEventSourceName[] = "zembd";

struct EventMessage {
  platform::EventLevel level;
  uint32_t id;
};

// The message of `event` in zembd's table.
constexpr EventMessage MessageOf(SystemEvent event) {
  using platform::EventLevel;
  switch (event) {
    case SystemEvent::kStarted:
      return {EventLevel::kInformation, 0x40000001};
    case SystemEvent::kStopped:
      return {EventLevel::kInformation, 0x40000002};
    case SystemEvent::kServerFailure:
      return {EventLevel::kError, 0xC0000003};
    case SystemEvent::kSettingsRefused:
      return {EventLevel::kWarning, 0x80000004};
    case SystemEvent::kNoRoomForAnswers:
      return {EventLevel::kWarning, 0x80000005};
    case SystemEvent::kRoomForAnswers:
      return {EventLevel::kInformation, 0x40000006};
    case SystemEvent::kHostGroupUnreachable:
      return {EventLevel::kWarning, 0x80000007};
    case SystemEvent::kHostGroupReachable:
      break;
  }
  return {EventLevel::kInformation, 0x40000008};
}

// A SystemEventSink writing to the system's event log under the source
// opened with platform::OpenSystemEventLog.
void WriteToSystemEventLog(SystemEvent event, const std::vector<std::string>& texts);

}  // namespace zemb

#endif  // ZEMB_APP_SYSTEM_EVENT_MESSAGES_H_
