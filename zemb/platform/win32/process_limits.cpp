#include "zemb/platform/process_limits.h"

#include <stdio.h>

namespace zemb::platform {
namespace {

// The C runtime's own limit of open streams (every claimed request is one);
// the system sets no lower limit on handles or threads worth counting.
constexpr int kStreams = 2048;  // the most the runtime allows

}  // namespace

bool RaiseDescriptorLimit() { return ::_setmaxstdio(kStreams) == kStreams; }

ProcessLimits CurrentProcessLimits() {
  ProcessLimits limits;
  limits.descriptors = static_cast<uint64_t>(::_getmaxstdio());
  return limits;
}

}  // namespace zemb::platform
