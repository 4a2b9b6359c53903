#ifndef ZEMB_PLATFORM_PROCESS_H_
#define ZEMB_PLATFORM_PROCESS_H_

#include <cstdint>

namespace zemb::platform {

int64_t ProcessId();

// True when a process of that id exists (it may belong to another user).
bool ProcessExists(int64_t pid);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_PROCESS_H_
