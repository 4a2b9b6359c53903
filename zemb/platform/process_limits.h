#ifndef ZEMB_PLATFORM_PROCESS_LIMITS_H_
#define ZEMB_PLATFORM_PROCESS_LIMITS_H_

#include <cstdint>
#include <optional>

namespace zemb::platform {

// What the system lets this process hold at once; none where there is no
// limit (or it does not apply to the process).
struct ProcessLimits {
  // Tasks (threads and processes) of the process's user (RLIMIT_NPROC, not
  // applied to root) or of its control group (pids.max), the smaller.
  std::optional<uint64_t> tasks;
  // Open descriptors (the soft RLIMIT_NOFILE).
  std::optional<uint64_t> descriptors;
};

// Raises the soft limit of open descriptors to the hard limit. False when
// it could not (the soft limit stays).
bool RaiseDescriptorLimit();

// The limits in force now.
ProcessLimits CurrentProcessLimits();

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_PROCESS_LIMITS_H_
