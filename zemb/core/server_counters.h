#ifndef ZEMB_CORE_SERVER_COUNTERS_H_
#define ZEMB_CORE_SERVER_COUNTERS_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

namespace zemb {

// Why a request got a negative answer (009 = 85).
enum class NegativeCause {
  kValidation,     // the request itself: transaction, fields, packing, answer decoding
  kEstablishment,  // the establishment file: absent from the settings, unreadable, refused
  kConnect,        // no connection to any address of the host group
  kSend,
  kReceive,
  kOther,  // anything else (memory exhaustion)
};
inline constexpr int kNegativeCauses = 6;
const char* NegativeCauseName(NegativeCause cause);  // "validation", "establishment", ...

// The upper bounds (inclusive) of the answer latency histogram's buckets,
// in milliseconds; a last bucket, unbounded, holds every answer.
inline constexpr uint32_t kLatencyBucketsMs[] = {5,    10,   25,   50,    100,   250,  500,
                                                 1000, 2500, 5000, 10000, 30000, 60000};
inline constexpr size_t kLatencyBuckets = std::size(kLatencyBucketsMs);

// What the counters held at one moment.
struct CounterSnapshot {
  uint64_t claimed = 0;
  uint64_t approved = 0;
  uint64_t declined = 0;
  std::array<uint64_t, kNegativeCauses> negative{};
  int64_t in_flight = 0;
  // The bound on requests in flight, and the request files waiting in the
  // input directory while every place was taken (0 once nothing waits).
  int64_t bound = 0;
  int64_t waiting = 0;
  std::map<std::string, uint64_t> connect_failures;  // by host as written in the settings
  // Answer latency (claim to answer file) over the last kLatencyWindowMs.
  uint32_t latency_samples = 0;
  uint32_t latency_p50_ms = 0;
  uint32_t latency_p99_ms = 0;
  // Every answer since the start: how many, their latencies' sum, and how
  // many took at most kLatencyBucketsMs[i] (cumulative).
  uint64_t latency_count = 0;
  uint64_t latency_sum_ms = 0;
  std::array<uint64_t, kLatencyBuckets> latency_at_most{};

  uint64_t NegativeTotal() const;
  uint64_t Answered() const { return approved + declined + NegativeTotal(); }
};

// The server's running counts, process-wide. Counts are lock-free atomics;
// the latency window (a fixed ring of the latest answers) and the per-host
// failures have a lock each, held only to copy values in or out.
// Thread-safe.
class ServerCounters {
 public:
  static constexpr uint32_t kLatencyWindowMs = 5 * 60 * 1000;
  static constexpr size_t kLatencyRing = 4096;

  ServerCounters() = default;
  ServerCounters(const ServerCounters&) = delete;
  ServerCounters& operator=(const ServerCounters&) = delete;

  // The process's counters.
  static ServerCounters& Global();

  void RequestClaimed();
  // The claimed request is answered, abandoned or given up: no longer in flight.
  void RequestDone();
  // An answer file was written `latency_ms` after the claim. `now_tick`
  // is the TickCount() of the answer.
  void Approved(uint32_t latency_ms, uint32_t now_tick);
  void Declined(uint32_t latency_ms, uint32_t now_tick);
  void Negative(NegativeCause cause, uint32_t latency_ms, uint32_t now_tick);
  void ConnectFailed(const std::string& host);
  // The bound in force and the requests waiting for a place (server thread).
  void SetBound(int64_t bound);
  void SetWaiting(int64_t waiting);

  // Latency figures over the answers of the last kLatencyWindowMs before
  // `now_tick`.
  CounterSnapshot Snapshot(uint32_t now_tick) const;

 private:
  void AddLatency(uint32_t latency_ms, uint32_t now_tick);

  std::atomic<uint64_t> claimed_{0};
  std::atomic<uint64_t> approved_{0};
  std::atomic<uint64_t> declined_{0};
  std::array<std::atomic<uint64_t>, kNegativeCauses> negative_{};
  std::atomic<int64_t> in_flight_{0};
  std::atomic<int64_t> bound_{0};
  std::atomic<int64_t> waiting_{0};
  // Answers by latency bucket (the last one: above every bound), and the sum.
  std::array<std::atomic<uint64_t>, kLatencyBuckets + 1> latency_buckets_{};
  std::atomic<uint64_t> latency_sum_ms_{0};

  struct Sample {
    uint32_t tick = 0;  // when the answer was written
    uint32_t latency_ms = 0;
  };
  mutable std::mutex latency_lock_;
  std::array<Sample, kLatencyRing> ring_{};
  size_t next_ = 0;    // next slot to fill
  size_t filled_ = 0;  // slots in use, up to kLatencyRing

  mutable std::mutex failures_lock_;
  std::map<std::string, uint64_t> connect_failures_;
};

}  // namespace zemb

#endif  // ZEMB_CORE_SERVER_COUNTERS_H_
