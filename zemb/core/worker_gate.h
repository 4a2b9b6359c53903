#ifndef ZEMB_CORE_WORKER_GATE_H_
#define ZEMB_CORE_WORKER_GATE_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zemb {

// Bounds the requests in flight on worker threads. The server thread takes
// a place before it claims a request and claims nothing while every place is
// taken; the worker leaves its place when it has finished. Shared by the
// server thread and the workers (which may outlive it).
// Thread-safe.
class WorkerGate {
 public:
  explicit WorkerGate(int bound) : bound_(bound < 1 ? 1 : bound) {}
  WorkerGate(const WorkerGate&) = delete;
  WorkerGate& operator=(const WorkerGate&) = delete;

  // A new bound (at least 1); workers above it finish as usual.
  void SetBound(int bound);
  int bound() const;
  int taken() const;

  // Takes a place; false when every place is taken.
  bool TryEnter();
  // Leaves a place taken with TryEnter and wakes a waiter.
  void Leave();

  // Waits at most `timeout_ms` for a free place; true when there is one.
  bool WaitForPlace(uint32_t timeout_ms);
  // Waits at most `timeout_ms` until a place is left (any place); true when
  // one was.
  bool WaitForLeave(uint32_t timeout_ms);
  // Waits at most `timeout_ms` until no place is taken; true when none is.
  bool WaitIdle(uint32_t timeout_ms);

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  int bound_;
  int taken_ = 0;
  uint64_t leaves_ = 0;
};

}  // namespace zemb

#endif  // ZEMB_CORE_WORKER_GATE_H_
