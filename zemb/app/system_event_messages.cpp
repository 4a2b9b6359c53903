/*
 * Writes an event to the platform log under the level and identifier that MessageOf gives it.
 */
#include "zemb/app/system_event_messages.h"

namespace zemb {

void WriteToSystemEventLog(SystemEvent event, const std::vector<std::string>& texts) {
  const EventMessage message = MessageOf(event);
  platform::WriteSystemEvent(message.level, message.id, texts);
}

}  // namespace zemb
