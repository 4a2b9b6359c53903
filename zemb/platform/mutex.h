#ifndef ZEMB_PLATFORM_MUTEX_H_
#define ZEMB_PLATFORM_MUTEX_H_

#include <mutex>

#include "zemb/platform/thread_annotations.h"

namespace zemb::platform {

// A std::mutex marked as a capability, so that Clang's thread-safety
// analysis checks what it guards (the standard library's mutex carries no
// marks).
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` for its lifetime.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_MUTEX_H_
