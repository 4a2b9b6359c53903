/*
 * Keeps one process-wide sink behind one mutex. Attach, detach and report all hold that mutex, so
 * events reach the sink one at a time, and detaching waits until any call in progress returns.
 */
#include "zemb/core/system_events.h"

#include <mutex>
#include <utility>

namespace zemb {
namespace {

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}

SystemEventSink& Sink() {
  static SystemEventSink sink;
  return sink;
}

}  // namespace

void AttachSystemEventSink(SystemEventSink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  Sink() = std::move(sink);
}

void DetachSystemEventSink() {
  std::lock_guard<std::mutex> guard(SinkLock());
  Sink() = nullptr;
}

void ReportSystemEvent(SystemEvent event, const std::vector<std::string>& texts) {
  std::lock_guard<std::mutex> guard(SinkLock());
  if (Sink()) Sink()(event, texts);
}

}  // namespace zemb
