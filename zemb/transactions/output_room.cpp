#include "zemb/transactions/output_room.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "zemb/core/event_log.h"
#include "zemb/core/system_events.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/last_error.h"
#include "zemb/platform/never_destroyed.h"

namespace zemb {
namespace {

struct Shortage {
  uint32_t last_probe = 0;
  uint32_t last_summary = 0;
  std::set<long long> waiting;  // requests that failed there meanwhile
  OutputRoom::Probe probe;
};

std::atomic<OutputRoom::TickSource> tick_source{nullptr};

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
// Workers may place answers after the serving thread ended, even while the
// process exits: the table is never destroyed.
std::map<std::string, Shortage>& Shortages() {
  static platform::NeverDestroyed<std::map<std::string, Shortage>> shortages;
  return shortages.get();
}

}  // namespace

bool OutputRoom::IsDirectoryWide(int cause, bool at_rename) {
  using platform::ErrorKind;
  switch (platform::KindOf(cause)) {
    case ErrorKind::kNoSpace:
    case ErrorKind::kQuotaExceeded:
    case ErrorKind::kReadOnlyMedia:
      return true;
    // A name of its own creates a new file: these concern the directory.
    case ErrorKind::kNotFound:
    case ErrorKind::kNotDirectory:
    case ErrorKind::kAccessDenied:
    case ErrorKind::kIoError:
      return !at_rename;
    default:
      return false;
  }
}

bool OutputRoom::Failed(const std::string& dir, int width, long long number, size_t size, int cause,
                        bool at_rename) {
  if (!IsDirectoryWide(cause, at_rename)) return false;
  const uint32_t now = Now();
  bool added = false;
  {
    std::lock_guard<std::mutex> guard(Lock());
    auto [it, inserted] = Shortages().try_emplace(dir);
    added = inserted;
    Shortage& shortage = it->second;
    if (added) {
      shortage.last_probe = now;
      shortage.last_summary = now;
    }
    shortage.waiting.insert(number);
    shortage.probe = Probe{dir, width, number, size};
  }
  if (added) ReportSystemEvent(SystemEvent::kNoRoomForAnswers, {dir});
  return added;
}

void OutputRoom::Writable(const std::string& dir) {
  {
    std::lock_guard<std::mutex> guard(Lock());
    if (Shortages().erase(dir) == 0) return;
  }
  GravaLog("Grava\xE7\xE3o retomada em %s", dir.c_str());
  ReportSystemEvent(SystemEvent::kRoomForAnswers, {dir});
}

void OutputRoom::Forget(const std::string& dir) {
  std::lock_guard<std::mutex> guard(Lock());
  Shortages().erase(dir);
}

bool OutputRoom::Short(const std::string& dir) {
  std::lock_guard<std::mutex> guard(Lock());
  return Shortages().count(dir) != 0;
}

std::vector<OutputRoom::Probe> OutputRoom::DueProbes() {
  const uint32_t now = Now();
  std::vector<Probe> due;
  std::lock_guard<std::mutex> guard(Lock());
  for (auto& [dir, shortage] : Shortages()) {
    if (now - shortage.last_probe < kProbeMs) continue;
    shortage.last_probe = now;
    due.push_back(shortage.probe);
  }
  return due;
}

void OutputRoom::Summarize() {
  const uint32_t now = Now();
  std::vector<std::pair<std::string, size_t>> lines;
  {
    std::lock_guard<std::mutex> guard(Lock());
    for (auto& [dir, shortage] : Shortages()) {
      if (now - shortage.last_summary < kSummaryMs) continue;
      shortage.last_summary = now;
      lines.emplace_back(dir, shortage.waiting.size());
    }
  }
  for (const auto& [dir, count] : lines) {
    GravaLog("*** %zu pedido(s) aguardam espa\xE7o em %s", count, dir.c_str());
  }
}

void OutputRoom::UseTicks(TickSource ticks) { tick_source = ticks; }

uint32_t OutputRoom::Now() {
  const TickSource ticks = tick_source.load();
  return ticks ? ticks() : platform::TickCount();
}

}  // namespace zemb
