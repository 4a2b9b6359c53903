#include "zemb/platform/thread.h"
#include "zemb/platform/never_destroyed.h"

#include <process.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace zemb::platform {
namespace {

// How long a thread whose body has ended waits for the next body before it
// ends: a request after another, or a burst, then costs no thread start
// (under Wine a thread start is several round trips to its server).
constexpr DWORD kLingerMs = 2000;

// A thread between two bodies.
struct Parked {
  explicit Parked(size_t size) : stack_size(size) {}
  const size_t stack_size;
  std::function<void()> body;  // set by the starter, under the pool's lock
  CONDITION_VARIABLE handed = CONDITION_VARIABLE_INIT;
};

// The parked threads. Never destroyed: a parked thread may still wait on it
// while the process ends.
struct Pool {
  SRWLOCK lock = SRWLOCK_INIT;
  std::vector<Parked*> idle;  // most recently parked last

  static Pool& Get() {
    static NeverDestroyed<Pool> pool;
    return pool.get();
  }

  // Gives `body` to a parked thread of that stack size; false when none waits.
  bool HandOver(std::function<void()>& body, size_t stack_size) {
    ::AcquireSRWLockExclusive(&lock);
    bool handed = false;
    for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
      Parked* parked = *it;
      if (parked->stack_size != stack_size) continue;
      idle.erase(std::next(it).base());
      parked->body = std::move(body);
      ::WakeConditionVariable(&parked->handed);
      handed = true;
      break;
    }
    ::ReleaseSRWLockExclusive(&lock);
    return handed;
  }

  // Waits up to kLingerMs for a body; empty when none came.
  std::function<void()> Wait(size_t stack_size) {
    Parked self(stack_size);
    ::AcquireSRWLockExclusive(&lock);
    idle.push_back(&self);
    const DWORD start = ::GetTickCount();
    while (!self.body) {
      const DWORD spent = ::GetTickCount() - start;
      if (spent >= kLingerMs ||
          (!::SleepConditionVariableSRW(&self.handed, &lock, kLingerMs - spent, 0) &&
           ::GetLastError() == ERROR_TIMEOUT && !self.body)) {
        idle.erase(std::find(idle.begin(), idle.end(), &self));
        break;
      }
    }
    std::function<void()> body = std::move(self.body);
    ::ReleaseSRWLockExclusive(&lock);
    return body;
  }
};

struct Start {
  std::function<void()> body;
  size_t stack_size;
};

unsigned __stdcall RunBodies(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  std::function<void()> body = std::move(start->body);
  const size_t stack_size = start->stack_size;
  start.reset();
  while (body) {
    body();
    body = nullptr;  // what the body held goes before the thread waits
    body = Pool::Get().Wait(stack_size);
  }
  return 0;
}

}  // namespace

bool StartDetachedThread(std::function<void()> body, size_t stack_size) {
  if (Pool::Get().HandOver(body, stack_size)) return true;
  auto arg = std::make_unique<Start>(Start{std::move(body), stack_size});
  // The runtime's thread start (it sets the C runtime up for the thread);
  // the stack size is the thread's committed size, as _beginthread takes it.
  const uintptr_t thread = ::_beginthreadex(nullptr, static_cast<unsigned>(stack_size), RunBodies,
                                            arg.get(), 0, nullptr);
  if (thread == 0) return false;
  arg.release();                                    // now owned by the thread
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));  // detached
  return true;
}

}  // namespace zemb::platform
