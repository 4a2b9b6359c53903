/*
 * Counts every file and directory flush in two process-wide atomic counters, and runs GroupFlush's
 * group commit. SyncDirectoryShared gives each directory path one GroupFlush, so concurrent
 * callers share a single directory flush.
 */
#include "zemb/platform/flush.h"

#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "zemb/platform/last_error.h"
#include "zemb/platform/never_destroyed.h"

namespace zemb::platform {
namespace {

std::atomic<uint64_t> file_flushes{0};
std::atomic<uint64_t> directory_flushes{0};

}  // namespace

void internal::CountFileFlush() { file_flushes.fetch_add(1, std::memory_order_relaxed); }

void internal::CountDirectoryFlush() { directory_flushes.fetch_add(1, std::memory_order_relaxed); }

FlushCounts GetFlushCounts() {
  return {file_flushes.load(std::memory_order_relaxed),
          directory_flushes.load(std::memory_order_relaxed)};
}

uint64_t GroupFlush::Changed() {
  std::lock_guard<std::mutex> guard(lock_);
  return ++changed_;
}

bool GroupFlush::Wait(uint64_t ticket) {
  std::unique_lock<std::mutex> guard(lock_);
  while (covered_ < ticket) {
    if (flushing_) {
      done_.wait(guard);
      continue;
    }
    // This caller flushes for everyone ticketed so far.
    flushing_ = true;
    const uint64_t from = covered_;
    const uint64_t through = changed_;
    guard.unlock();
    const bool ok = flush_();
    // Read before taking the lock again, so the cause is this flush's own.
    const int cause = LastError();
    guard.lock();
    flushing_ = false;
    covered_ = through;
    if (!ok) {
      // Only the latest 16 failures are kept; the oldest is dropped first.
      if (failures_.size() == kFailuresKept) failures_.erase(failures_.begin());
      failures_.push_back({from, through, cause});
    }
    done_.notify_all();
  }
  for (const Failure& failure : failures_) {
    // A failure covers tickets above `after` up to and including `through`.
    if (ticket > failure.after && ticket <= failure.through) {
      SetLastError(failure.cause);
      return false;
    }
  }
  return true;
}

namespace {

// One GroupFlush per directory, made on first use.
bool SyncShared(const std::string& path) {
  // Never destroyed: detached workers may flush while the process exits.
  struct Groups {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<GroupFlush>> by_path;
  };
  static NeverDestroyed<Groups> shared;
  Groups& groups = shared.get();
  GroupFlush* group = nullptr;
  {
    std::lock_guard<std::mutex> guard(groups.lock);
    std::unique_ptr<GroupFlush>& slot = groups.by_path[path];
    // The lambda keeps its own copy of the path as the map key's flush target.
    if (!slot) slot = std::make_unique<GroupFlush>([path] { return SyncDirectory(path); });
    group = slot.get();
  }
  return group->Wait(group->Changed());
}

}  // namespace

bool SyncDirectoryShared(const std::string& path) { return SyncShared(path); }

}  // namespace zemb::platform
