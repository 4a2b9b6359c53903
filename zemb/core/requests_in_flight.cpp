/*
 * Keeps a process-wide count of unfinished claims per request path under one mutex, plus a movable
 * guard that gives a claim back. Add and Remove update both the per-path count and the running
 * total, so Count stays the sum of the map's values. A path leaves the map once its count drops to
 * zero. Adopt takes over an entry the caller already added, and Release gives it back once.
 */
#include "zemb/core/requests_in_flight.h"

#include <map>
#include <mutex>
#include <utility>

#include "zemb/core/server_counters.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/never_destroyed.h"

namespace zemb {
namespace {

std::mutex& SetLock() {
  static std::mutex lock;
  return lock;
}

// Path -> number of claims not yet finished. Workers may end after the
// serving thread, even while the process exits: never destroyed.
std::map<std::string, int>& InFlight() {
  static platform::NeverDestroyed<std::map<std::string, int>> paths;
  return paths.get();
}
int64_t claims = 0;  // the sum of InFlight()'s counts, under SetLock()

}  // namespace

void RequestsInFlight::Add(const std::string& path) {
  std::lock_guard<std::mutex> guard(SetLock());
  ++InFlight()[path];
  ++claims;
}

void RequestsInFlight::Remove(const std::string& path) {
  std::lock_guard<std::mutex> guard(SetLock());
  auto it = InFlight().find(path);
  // A path that was never added is ignored, so neither the total nor the map goes negative.
  if (it == InFlight().end()) return;
  --claims;
  if (--it->second <= 0) InFlight().erase(it);
}

int64_t RequestsInFlight::Count() {
  std::lock_guard<std::mutex> guard(SetLock());
  return claims;
}

bool RequestsInFlight::Contains(const std::string& path) {
  std::lock_guard<std::mutex> guard(SetLock());
  return InFlight().count(path) != 0;
}

bool RequestsInFlight::RunUnlessInFlight(const std::string& path,
                                         const std::function<void()>& action) {
  std::lock_guard<std::mutex> guard(SetLock());
  // The check and the action run under the lock that Add takes, so no claim lands between them.
  // The action must not call back into RequestsInFlight, because std::mutex is not recursive.
  if (InFlight().count(path) != 0) return false;
  action();
  return true;
}

InFlightRequest InFlightRequest::Adopt(std::string path) {
  ServerCounters::Global().RequestClaimed();
  return InFlightRequest(std::move(path));
}

InFlightRequest::InFlightRequest(std::string path)
    : path_(std::move(path)), claim_tick_(platform::TickCount()), owns_(true) {}

InFlightRequest::InFlightRequest(InFlightRequest&& other) noexcept
    : path_(std::move(other.path_)),
      claim_tick_(other.claim_tick_),
      owns_(std::exchange(other.owns_, false)) {}

InFlightRequest& InFlightRequest::operator=(InFlightRequest&& other) noexcept {
  if (this != &other) {
    // Gives back this guard's own claim first, so a move onto a live guard does not leak it.
    Release();
    path_ = std::move(other.path_);
    claim_tick_ = other.claim_tick_;
    owns_ = std::exchange(other.owns_, false);
  }
  return *this;
}

void InFlightRequest::Release() {
  if (!owns_) return;
  // Cleared before Remove, so the destructor after an explicit Release does nothing.
  owns_ = false;
  RequestsInFlight::Remove(path_);
  ServerCounters::Global().RequestDone();
}

}  // namespace zemb
