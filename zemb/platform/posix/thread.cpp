#include "zemb/platform/thread.h"
#include "zemb/platform/never_destroyed.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace zemb::platform {
namespace {

// How long a thread whose body has ended waits for the next body before it
// ends: a request after another, or a burst, then costs no thread start.
constexpr auto kLinger = std::chrono::seconds(2);

// A thread between two bodies.
struct Parked {
  explicit Parked(size_t size) : stack_size(size) {}
  const size_t stack_size;
  std::function<void()> body;  // set by the starter, under the pool's lock
  std::condition_variable handed;
};

// The parked threads. Never destroyed: a parked thread may still wait on it
// while the process ends.
struct Pool {
  std::mutex lock;
  std::vector<Parked*> idle;  // most recently parked last

  static Pool& Get() {
    static NeverDestroyed<Pool> pool;
    return pool.get();
  }

  // Gives `body` to a parked thread of that stack size; false when none waits.
  bool HandOver(std::function<void()>& body, size_t stack_size) {
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = idle.rbegin(); it != idle.rend(); ++it) {
      Parked* parked = *it;
      if (parked->stack_size != stack_size) continue;
      idle.erase(std::next(it).base());
      parked->body = std::move(body);
      parked->handed.notify_one();
      return true;
    }
    return false;
  }

  // Waits up to kLinger for a body; empty when none came.
  std::function<void()> Wait(size_t stack_size) {
    Parked self(stack_size);
    std::unique_lock<std::mutex> guard(lock);
    idle.push_back(&self);
    if (!self.handed.wait_for(guard, kLinger, [&] { return static_cast<bool>(self.body); })) {
      idle.erase(std::find(idle.begin(), idle.end(), &self));
    }
    return std::move(self.body);
  }
};

struct Start {
  std::function<void()> body;
  size_t stack_size;
};

void* RunBodies(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  std::function<void()> body = std::move(start->body);
  const size_t stack_size = start->stack_size;
  start.reset();
  while (body) {
    body();
    body = nullptr;  // what the body held goes before the thread waits
    body = Pool::Get().Wait(stack_size);
  }
  return nullptr;
}

}  // namespace

bool StartDetachedThread(std::function<void()> body, size_t stack_size) {
  if (Pool::Get().HandOver(body, stack_size)) return true;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  if (stack_size != 0) pthread_attr_setstacksize(&attr, stack_size);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto arg = std::make_unique<Start>(Start{std::move(body), stack_size});
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, RunBodies, arg.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  arg.release();  // now owned by the thread
  return true;
}

}  // namespace zemb::platform
