#ifndef ZEMB_CORE_WORKER_SLOT_H_
#define ZEMB_CORE_WORKER_SLOT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "zemb/core/requests_in_flight.h"
#include "zemb/platform/files.h"

namespace zemb {

// A request whose reading fails is opened and read again at the pace of a
// held request file (InputScanner::kRetryIntervalMs) for as long as one is
// held (InputScanner::kMaxTries tries), then answered negatively.
inline constexpr uint32_t kRereadIntervalMs = 200;
inline constexpr uint32_t kRereadLimitMs = 600 * kRereadIntervalMs;  // two minutes

class RequestJournal;
struct Settings;

// The start argument of one worker: the claimed request, open for reading in
// text mode, and the settings it was claimed under. Owned by the worker. The request
// file stays in flight (safe from the sweep) until `in_flight` is released,
// which the worker does right before its own sweep; at the latest when the
// slot goes away.
struct WorkerSlot {
  WorkerSlot(platform::UniqueFile request_stream, std::shared_ptr<const Settings> claimed_under,
             InFlightRequest claim)
      : request(std::move(request_stream)),
        settings(std::move(claimed_under)),
        in_flight(std::move(claim)) {}

  platform::UniqueFile request;
  // The settings in force when the request was claimed: its directories,
  // hosts and time-outs to the end, whatever a reload puts in force
  // meanwhile.
  std::shared_ptr<const Settings> settings;
  InFlightRequest in_flight;
  // The request's crash-journal record (none when there is no journal).
  RequestJournal* journal = nullptr;
  std::string journal_id;
  // How a request whose reading fails is read again (tests shorten it).
  uint32_t reread_interval_ms = kRereadIntervalMs;
  uint32_t reread_limit_ms = kRereadLimitMs;
};

}  // namespace zemb

#endif  // ZEMB_CORE_WORKER_SLOT_H_
