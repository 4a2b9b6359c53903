#ifndef ZEMB_CORE_HOST_REACHABILITY_H_
#define ZEMB_CORE_HOST_REACHABILITY_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace zemb {

// Host address groups that no connection reached for a while: a group
// whose every attempt failed for longer than kUnreachableMs (from its first
// failure since it was last reached) is reported once
// (SystemEvent::kHostGroupUnreachable, at the next failed attempt), and
// once more when a connection reaches it again (kHostGroupReachable). Only
// attempts are seen: with no request for the group, nothing is reported.
// Thread-safe.
class HostReachability {
 public:
  static constexpr uint32_t kUnreachableMs = 60000;

  // The process's one (the host connection's).
  static HostReachability& Global();

  // The clock of the failures (tests; null: the real one).
  using TickSource = uint32_t (*)();
  static void UseTicks(TickSource ticks);
  static uint32_t Now();

  // No connection to any address of `group` (its addresses, as the log
  // names them) at tick `now` (ms).
  void Failed(const std::string& group, uint32_t now);
  // A connection to `group` succeeded.
  void Reached(const std::string& group);
  // Whether any group has failed since it was last reached: Reached has
  // nothing to do otherwise (a cheap look before naming the group).
  bool AnyFailing() const { return failing_.load(std::memory_order_relaxed); }

 private:
  struct Outage {
    uint32_t since = 0;
    bool reported = false;
  };
  std::mutex lock_;
  std::map<std::string, Outage> outages_;
  std::atomic<bool> failing_{false};
};

}  // namespace zemb

#endif  // ZEMB_CORE_HOST_REACHABILITY_H_
