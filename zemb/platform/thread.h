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

// Starts a detached thread with the given stack size (0: the system's
// default) running `body`. False when the thread cannot be started (`body`
// is then not run). A thread whose body has ended waits 2 s for the next
// body of the same stack size before it ends, so that requests one after
// the other or in a burst start no thread each; what a body holds is
// released when it ends. Detached threads start here, not as a detached
// std::thread: mingw-w64's thread library (Debian 12's) races between a
// detach and the new thread's start, which then never runs its body or
// crashes.
bool StartDetachedThread(std::function<void()> body, size_t stack_size);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_THREAD_H_
