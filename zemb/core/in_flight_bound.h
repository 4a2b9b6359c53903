#ifndef ZEMB_CORE_IN_FLIGHT_BOUND_H_
#define ZEMB_CORE_IN_FLIGHT_BOUND_H_

#include <string>

#include "zemb/platform/process_limits.h"

namespace zemb {

// How many requests may be in flight at once: the setting ([Limites]
// MaxPedidos), lowered to what the process's limits allow. Each request in
// flight runs on a thread of its own and holds at most
// kDescriptorsPerRequest descriptors at once (its request file or a
// temporary answer file or the establishment file, its host connection, a
// log or journal write); the process keeps kReservedTasks tasks and
// kReservedDescriptors descriptors for its own threads and files.
struct InFlightBound {
  static constexpr int kDefault = 256;
  static constexpr int kDescriptorsPerRequest = 3;
  static constexpr int kReservedTasks = 16;
  static constexpr int kReservedDescriptors = 32;

  int bound = kDefault;
  // Why the setting was lowered: "" (it was not), "tasks" or "descriptors".
  std::string lowered_by;
};

// REQUIRES: setting >= 1. The result is at least 1.
InFlightBound BoundInFlight(int setting, const platform::ProcessLimits& limits);

}  // namespace zemb

#endif  // ZEMB_CORE_IN_FLIGHT_BOUND_H_
