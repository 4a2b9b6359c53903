/*
 * Lowers the configured number of requests in flight to what the process's task and descriptor
 * limits leave after the reserved amounts, and records which limit lowered it last.
 */
#include "zemb/core/in_flight_bound.h"

#include <cstdint>

namespace zemb {
namespace {

// What is left of `limit` after `reserved`, in shares of `each`; at least 1.
int Shares(uint64_t limit, uint64_t reserved, uint64_t each) {
  // At or below reserved plus one share, one request is still allowed. For example, a limit of 35
  // with 32 reserved and shares of 3 gives 1, while a limit of 256 gives (256−32)/3 = 74.
  if (limit <= reserved + each) return 1;
  const uint64_t shares = (limit - reserved) / each;
  return shares > INT32_MAX ? INT32_MAX : static_cast<int>(shares);
}

}  // namespace

InFlightBound BoundInFlight(int setting, const platform::ProcessLimits& limits) {
  InFlightBound result;
  result.bound = setting < 1 ? 1 : setting;
  if (limits.tasks) {
    const int allowed = Shares(*limits.tasks, InFlightBound::kReservedTasks, 1);
    if (allowed < result.bound) {
      result.bound = allowed;
      result.lowered_by = "tasks";
    }
  }
  if (limits.descriptors) {
    const int allowed = Shares(*limits.descriptors, InFlightBound::kReservedDescriptors,
                               InFlightBound::kDescriptorsPerRequest);
    if (allowed < result.bound) {
      result.bound = allowed;
      result.lowered_by = "descriptors";
    }
  }
  return result;
}

}  // namespace zemb
