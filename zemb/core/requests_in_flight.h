#ifndef ZEMB_CORE_REQUESTS_IN_FLIGHT_H_
#define ZEMB_CORE_REQUESTS_IN_FLIGHT_H_

#include <cstdint>
#include <functional>
#include <string>

namespace zemb {

// The process-wide set of claimed request files whose workers have not
// finished yet, by full path. The input scan adds a file before it renames it
// into place; the sweep of processed files leaves every file of the set alone,
// so a request can never be deleted between its claim and its answer.
// A path may be added more than once; it stays in flight until it has been
// removed as often as it was added.
// Thread-safe.
class RequestsInFlight {
 public:
  RequestsInFlight() = delete;

  static void Add(const std::string& path);
  // REQUIRES: `path` was added.
  static void Remove(const std::string& path);
  static bool Contains(const std::string& path);
  // How many claims are not yet finished (a path added twice counts twice).
  static int64_t Count();

  // Runs `action` unless `path` is in flight; returns whether it ran. The set
  // is locked meanwhile, so an Add of `path` waits until the action is done
  // and no claim can slip in between the check and the action.
  static bool RunUnlessInFlight(const std::string& path, const std::function<void()>& action);
};

// Owns one entry of RequestsInFlight: removes it when released or destroyed.
// A claim counts in ServerCounters as claimed and in flight from Adopt to
// its release. Movable, not copyable. An empty guard owns nothing.
class InFlightRequest {
 public:
  InFlightRequest() = default;
  // Takes over an entry that the caller has already added.
  static InFlightRequest Adopt(std::string path);

  ~InFlightRequest() { Release(); }
  InFlightRequest(InFlightRequest&& other) noexcept;
  InFlightRequest& operator=(InFlightRequest&& other) noexcept;
  InFlightRequest(const InFlightRequest&) = delete;
  InFlightRequest& operator=(const InFlightRequest&) = delete;

  // Removes the entry now (the worker calls it right before its sweep).
  void Release();

  const std::string& path() const { return path_; }
  bool owns() const { return owns_; }
  // platform::TickCount() of the claim.
  uint32_t claim_tick() const { return claim_tick_; }

 private:
  explicit InFlightRequest(std::string path);

  std::string path_;
  uint32_t claim_tick_ = 0;
  bool owns_ = false;
};

}  // namespace zemb

#endif  // ZEMB_CORE_REQUESTS_IN_FLIGHT_H_
