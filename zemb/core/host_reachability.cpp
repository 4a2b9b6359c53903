/*
 * Tracks, per host group, when connections began failing. It logs and raises a system event once
 * when a group has failed for longer than kUnreachableMs, and once more when the group is reached
 * again.
 */
#include "zemb/core/host_reachability.h"

#include "zemb/core/event_log.h"
#include "zemb/core/system_events.h"
#include "zemb/platform/clock.h"

namespace zemb {
namespace {

std::atomic<HostReachability::TickSource> tick_source{nullptr};

}  // namespace

void HostReachability::UseTicks(TickSource ticks) { tick_source = ticks; }

uint32_t HostReachability::Now() {
  const TickSource ticks = tick_source.load();
  return ticks ? ticks() : platform::TickCount();
}

HostReachability& HostReachability::Global() {
  static HostReachability reachability;
  return reachability;
}

void HostReachability::Failed(const std::string& group, uint32_t now) {
  uint32_t minutes = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto [it, added] = outages_.try_emplace(group);
    Outage& outage = it->second;
    if (added) outage.since = now;
    failing_.store(true, std::memory_order_relaxed);
    // Ticks are unsigned, so now - since stays right across a wrap of the counter. At exactly
    // 60000 ms nothing is reported yet; at 60001 ms it is.
    if (outage.reported || now - outage.since <= kUnreachableMs) return;
    outage.reported = true;
    // Only whole minutes count: 125000 ms gives 2.
    minutes = (now - outage.since) / 60000;
  }
  // The log line and the event run after the lock is released.
  GravaLog("*** Sem conex\xE3o com %s h\xE1 %u minuto(s)", group.c_str(), minutes);
  ReportSystemEvent(SystemEvent::kHostGroupUnreachable, {group, std::to_string(minutes)});
}

void HostReachability::Reached(const std::string& group) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = outages_.find(group);
    if (it == outages_.end()) return;
    const bool reported = it->second.reported;
    outages_.erase(it);
    // The flag drops only when the last failing group is reached.
    failing_.store(!outages_.empty(), std::memory_order_relaxed);
    // A group that failed only briefly, and was never reported, is forgotten without a line.
    if (!reported) return;
  }
  GravaLog("Conex\xE3o restabelecida com %s", group.c_str());
  ReportSystemEvent(SystemEvent::kHostGroupReachable, {group});
}

}  // namespace zemb
