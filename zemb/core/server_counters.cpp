/*
 * Records the server's outcomes in the ServerCounters declared in the header. Each call bumps
 * lock-free atomic counts. Each answer also goes through AddLatency, which counts it in a latency
 * histogram that never expires and stores a (tick, latency) sample in a fixed ring under its own
 * lock. Snapshot copies every count, makes the histogram cumulative, and computes nearest-rank p50
 * and p99 from the ring samples no older than kLatencyWindowMs.
 */
#include "zemb/core/server_counters.h"

#include <algorithm>
#include <vector>

namespace zemb {
namespace {

// Nearest rank: the smallest sample with at least `percent` of the samples
// at or below it. REQUIRES: `sorted` is sorted and not empty.
uint32_t Percentile(const std::vector<uint32_t>& sorted, size_t percent) {
  // A ceiling of size*percent/100: for 4 samples, p50 gives (200+99)/100 = 2, so sorted[1], and
  // p99 gives (396+99)/100 = 4, so sorted[3]; rank is 0 only for percent 0.
  size_t rank = (sorted.size() * percent + 99) / 100;
  return sorted[rank == 0 ? 0 : rank - 1];
}

}  // namespace

const char* NegativeCauseName(NegativeCause cause) {
  switch (cause) {
    case NegativeCause::kValidation:
      return "validation";
    case NegativeCause::kEstablishment:
      return "establishment";
    case NegativeCause::kConnect:
      return "connect";
    case NegativeCause::kSend:
      return "send";
    case NegativeCause::kReceive:
      return "receive";
    case NegativeCause::kOther:
      // kOther falls out of the switch to the shared "other" below, as does any value outside the
      // enumerators.
      break;
  }
  return "other";
}

uint64_t CounterSnapshot::NegativeTotal() const {
  uint64_t total = 0;
  for (uint64_t n : negative) total += n;
  return total;
}

ServerCounters& ServerCounters::Global() {
  // A function-local static, built on the first call and shared by every later caller.
  static ServerCounters counters;
  return counters;
}

void ServerCounters::RequestClaimed() {
  claimed_.fetch_add(1, std::memory_order_relaxed);
  // Raised here and lowered only by RequestDone, so in_flight_ counts the claims not yet done.
  in_flight_.fetch_add(1, std::memory_order_relaxed);
}

void ServerCounters::RequestDone() { in_flight_.fetch_sub(1, std::memory_order_relaxed); }

void ServerCounters::Approved(uint32_t latency_ms, uint32_t now_tick) {
  approved_.fetch_add(1, std::memory_order_relaxed);
  AddLatency(latency_ms, now_tick);
}

void ServerCounters::Declined(uint32_t latency_ms, uint32_t now_tick) {
  declined_.fetch_add(1, std::memory_order_relaxed);
  AddLatency(latency_ms, now_tick);
}

void ServerCounters::Negative(NegativeCause cause, uint32_t latency_ms, uint32_t now_tick) {
  // The cause is the array index; negative_ has kNegativeCauses slots, one for each of the six
  // enumerators.
  negative_[static_cast<size_t>(cause)].fetch_add(1, std::memory_order_relaxed);
  AddLatency(latency_ms, now_tick);
}

void ServerCounters::ConnectFailed(const std::string& host) {
  std::lock_guard<std::mutex> guard(failures_lock_);
  ++connect_failures_[host];
}

void ServerCounters::SetBound(int64_t bound) { bound_.store(bound, std::memory_order_relaxed); }

void ServerCounters::SetWaiting(int64_t waiting) {
  waiting_.store(waiting, std::memory_order_relaxed);
}

void ServerCounters::AddLatency(uint32_t latency_ms, uint32_t now_tick) {
  size_t bucket = 0;
  while (bucket < kLatencyBuckets && latency_ms > kLatencyBucketsMs[bucket]) ++bucket;
  latency_buckets_[bucket].fetch_add(1, std::memory_order_relaxed);
  latency_sum_ms_.fetch_add(latency_ms, std::memory_order_relaxed);
  // The counts above need no lock; only the ring's three fields are updated together under it.
  std::lock_guard<std::mutex> guard(latency_lock_);
  ring_[next_] = {now_tick, latency_ms};
  // Once the ring is full, next_ wraps and overwrites the oldest sample, while filled_ stays at
  // kLatencyRing.
  next_ = (next_ + 1) % kLatencyRing;
  if (filled_ < kLatencyRing) ++filled_;
}

CounterSnapshot ServerCounters::Snapshot(uint32_t now_tick) const {
  CounterSnapshot snapshot;
  snapshot.claimed = claimed_.load(std::memory_order_relaxed);
  snapshot.approved = approved_.load(std::memory_order_relaxed);
  snapshot.declined = declined_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < negative_.size(); ++i) {
    snapshot.negative[i] = negative_[i].load(std::memory_order_relaxed);
  }
  snapshot.in_flight = in_flight_.load(std::memory_order_relaxed);
  snapshot.bound = bound_.load(std::memory_order_relaxed);
  snapshot.waiting = waiting_.load(std::memory_order_relaxed);
  // Read apart, without a lock: an answer counted meanwhile may show in the
  // buckets and not yet in the sum or its outcome's count (one scrape later
  // it shows in all).
  snapshot.latency_sum_ms = latency_sum_ms_.load(std::memory_order_relaxed);
  // A running total turns the per-bucket counts into "at most" counts; the unbounded last bucket
  // has no slot in latency_at_most, but it still adds to at_most, so latency_count covers every
  // answer.
  uint64_t at_most = 0;
  for (size_t i = 0; i < latency_buckets_.size(); ++i) {
    at_most += latency_buckets_[i].load(std::memory_order_relaxed);
    if (i < kLatencyBuckets) snapshot.latency_at_most[i] = at_most;
  }
  snapshot.latency_count = at_most;
  {
    std::lock_guard<std::mutex> guard(failures_lock_);
    // The whole map is copied under the lock, so the snapshot does not share it with later
    // updates.
    snapshot.connect_failures = connect_failures_;
  }
  std::vector<uint32_t> latencies;
  {
    std::lock_guard<std::mutex> guard(latency_lock_);
    latencies.reserve(filled_);
    // Slots 0 to filled_-1 are exactly the ones in use, whether or not the ring has wrapped; their
    // order does not matter because the values are sorted below.
    for (size_t i = 0; i < filled_; ++i) {
      const Sample& sample = ring_[i];
      // Unsigned: a sample from the "future" (another thread's later tick)
      // counts as just now.
      uint32_t age = now_tick - sample.tick;
      // Ages are taken modulo 2^32, so wrapping of the tick still works: a sample at 0xFFFFFF00
      // read at that tick plus the window plus one has age window+1 and is left out, while an age
      // above half the range stands for a tick later than now_tick.
      if (age <= kLatencyWindowMs || age > UINT32_MAX / 2) latencies.push_back(sample.latency_ms);
    }
  }
  // With no sample in the window, latency_samples and both percentiles stay 0.
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    snapshot.latency_samples = static_cast<uint32_t>(latencies.size());
    snapshot.latency_p50_ms = Percentile(latencies, 50);
    snapshot.latency_p99_ms = Percentile(latencies, 99);
  }
  return snapshot;
}

}  // namespace zemb
