#ifndef ZEMB_PLATFORM_THREAD_H_
#define ZEMB_PLATFORM_THREAD_H_

#include <cstddef>
#include <functional>

namespace zemb::platform {

// Stack size of a request worker. Sanitizer builds need far more room.
#ifdef ZEMB_SANITIZE
inline constexpr size_t kWorkerStackSize = 8u << 20;
#else
inline constexpr size_t kWorkerStackSize = 65536;
#endif

// Starts a detached thread with the given stack size running `body`.
// False when the thread cannot be started (`body` is then not run).
bool StartDetachedThread(std::function<void()> body, size_t stack_size);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_THREAD_H_
