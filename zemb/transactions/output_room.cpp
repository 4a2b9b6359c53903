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

// A directory's shortage lasts while a write failed there (`failed`) or its
// free space is low (`low`).
struct Shortage {
  bool failed = false;
  bool low = false;
  uint32_t last_probe = 0;
  uint32_t last_summary = 0;
  std::set<long long> waiting;  // requests that failed there meanwhile
  size_t unclaimed = 0;         // requests waiting to be claimed for it (low)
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

// The shortage of `dir` ends when nothing keeps it: logged.
void EndIfOver(std::map<std::string, Shortage>::iterator it, std::unique_lock<std::mutex>& guard) {
  if (it->second.failed || it->second.low) return;
  const std::string dir = it->first;
  Shortages().erase(it);
  guard.unlock();
  GravaLog("Grava\xE7\xE3o retomada em %s", dir.c_str());
  ReportSystemEvent(SystemEvent::kRoomForAnswers, {dir});
}

}  // namespace

bool OutputRoom::IsDirectoryWide(int cause, bool at_rename) {
  using platform::ErrorKind;
  switch (platform::KindOf(cause)) {
    // A name taken by something else, or the process's own limits.
    case ErrorKind::kExists:
    case ErrorKind::kIsDirectory:
    case ErrorKind::kInUse:
    case ErrorKind::kProcessOutOfFiles:
    case ErrorKind::kSystemOutOfFiles:
    case ErrorKind::kInterrupted:
    case ErrorKind::kWouldBlock:
      return false;
    // The directory took "<n>.tmp" just before the renaming: refused or
    // gone then, it is the target's name (a file of another user in a
    // sticky directory, one held open on Windows) or our temporary that
    // someone removed. A directory gone or closed since fails the next
    // creation.
    case ErrorKind::kNotFound:
    case ErrorKind::kNotDirectory:
    case ErrorKind::kAccessDenied:
      return !at_rename;
    case ErrorKind::kNoSpace:
    case ErrorKind::kQuotaExceeded:
    case ErrorKind::kReadOnlyMedia:
    case ErrorKind::kIoError:
      return true;
    // Causes of no known kind (a directory in the way at a renaming, a
    // file being deleted on Windows) may be the name's: its request alone
    // is retried, which never holds the whole directory on a guess.
    case ErrorKind::kOther:
      return false;
  }
  return false;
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
    if (!shortage.failed) shortage.last_probe = now;
    shortage.failed = true;
    shortage.waiting.insert(number);
    shortage.probe = Probe{dir, width, number, size};
  }
  if (added) ReportSystemEvent(SystemEvent::kNoRoomForAnswers, {dir});
  return added;
}

void OutputRoom::Writable(const std::string& dir) {
  std::unique_lock<std::mutex> guard(Lock());
  auto it = Shortages().find(dir);
  if (it == Shortages().end() || !it->second.failed) return;
  it->second.failed = false;
  it->second.waiting.clear();
  EndIfOver(it, guard);
}

void OutputRoom::LowOnSpace(const std::string& dir, uint64_t free_kb, uint64_t needed_kb,
                            size_t waiting) {
  const uint32_t now = Now();
  bool added = false;
  {
    std::lock_guard<std::mutex> guard(Lock());
    auto [it, inserted] = Shortages().try_emplace(dir);
    added = inserted;
    Shortage& shortage = it->second;
    if (added) shortage.last_summary = now;
    shortage.low = true;
    shortage.unclaimed = waiting;
  }
  if (!added) return;
  GravaLog("*** Espa\xE7o insuficiente em %s: %llu KB livres, %llu KB necess\xE1rios", dir.c_str(),
           static_cast<unsigned long long>(free_kb), static_cast<unsigned long long>(needed_kb));
  ReportSystemEvent(SystemEvent::kNoRoomForAnswers, {dir});
}

void OutputRoom::SpaceEnough(const std::string& dir) {
  std::unique_lock<std::mutex> guard(Lock());
  auto it = Shortages().find(dir);
  if (it == Shortages().end() || !it->second.low) return;
  it->second.low = false;
  it->second.unclaimed = 0;
  EndIfOver(it, guard);
}

bool OutputRoom::Low(const std::string& dir) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = Shortages().find(dir);
  return it != Shortages().end() && it->second.low;
}

bool OutputRoom::Held(const std::string& dir) {
  std::lock_guard<std::mutex> guard(Lock());
  return Shortages().count(dir) != 0;
}

void OutputRoom::ForgetLow(const std::string& dir) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = Shortages().find(dir);
  if (it == Shortages().end()) return;
  it->second.low = false;
  it->second.unclaimed = 0;
  if (!it->second.failed) Shortages().erase(it);
}

void OutputRoom::Forget(const std::string& dir) {
  std::lock_guard<std::mutex> guard(Lock());
  Shortages().erase(dir);
}

bool OutputRoom::Short(const std::string& dir) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = Shortages().find(dir);
  return it != Shortages().end() && it->second.failed;
}

std::vector<OutputRoom::Probe> OutputRoom::DueProbes() {
  const uint32_t now = Now();
  std::vector<Probe> due;
  std::lock_guard<std::mutex> guard(Lock());
  for (auto& [dir, shortage] : Shortages()) {
    if (!shortage.failed || now - shortage.last_probe < kProbeMs) continue;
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
      lines.emplace_back(dir, shortage.waiting.size() + shortage.unclaimed);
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
