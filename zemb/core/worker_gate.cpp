/*
 * Counts the places taken against a bound, all under one mutex. One condition variable wakes every
 * waiter when the bound changes or a place is left, and each waiter rechecks its own condition.
 * leaves_ counts every Leave, so WaitForLeave can see that a leave happened even when taken_ is
 * back at its old value.
 */
#include "zemb/core/worker_gate.h"

#include <chrono>

namespace zemb {

void WorkerGate::SetBound(int bound) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A bound below 1 becomes 1, so SetBound(0) or SetBound(-3) still allows one place.
    bound_ = bound < 1 ? 1 : bound;
  }
  // Waiters are woken after the lock is released. A raised bound may free places for WaitForPlace.
  changed_.notify_all();
}

int WorkerGate::bound() const {
  std::lock_guard<std::mutex> guard(lock_);
  return bound_;
}

int WorkerGate::taken() const {
  std::lock_guard<std::mutex> guard(lock_);
  return taken_;
}

bool WorkerGate::TryEnter() {
  std::lock_guard<std::mutex> guard(lock_);
  // Lowering the bound below taken_ removes nobody; TryEnter simply fails until enough places are
  // left.
  if (taken_ >= bound_) return false;
  ++taken_;
  return true;
}

void WorkerGate::Leave() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    --taken_;
    ++leaves_;
  }
  changed_.notify_all();
}

bool WorkerGate::WaitForPlace(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                           [this] { return taken_ < bound_; });
}

bool WorkerGate::WaitForLeave(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> guard(lock_);
  // This is the leave count at entry. Any Leave after it returns true, even if TryEnter has taken
  // the place again in the meantime.
  const uint64_t seen = leaves_;
  return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                           [&] { return leaves_ != seen; });
}

bool WorkerGate::WaitIdle(uint32_t timeout_ms) {
  std::unique_lock<std::mutex> guard(lock_);
  return changed_.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                           [this] { return taken_ == 0; });
}

}  // namespace zemb
