#ifndef ZEMB_CORE_INPUT_SCAN_H_
#define ZEMB_CORE_INPUT_SCAN_H_

#include <cstdint>
#include <optional>
#include <string>

#include "zemb/core/blocked_file_table.h"

namespace zemb {

class RequestJournal;
class ServerConfig;

// Claims request files from the input directory: one pass looks at every
// "<digits>.ENV" file, deletes invalid names, and renames the first file it
// can take over to "<digits>.log". Files still held open by their writer are
// kept in a BlockedFileTable and retried on later passes.
// Used by the server thread alone; not thread-safe.
class InputScanner {
 public:
  using TickSource = uint32_t (*)();
  // Waits up to `timeout_ms` (tests replace the real wait).
  using WaitHook = void (*)(uint32_t timeout_ms);

  // A blocked file is retried at most this often: once per idle pause, the
  // rate at which a polling loop retried it, so the limit of tries is
  // reached after the same time however often passes run.
  static constexpr uint32_t kRetryIntervalMs = 200;
  static constexpr int kMaxTries = 600;
  static constexpr int kMaxFilesPerPass = 10;
  // The longest wait between a pass that claimed nothing and the next one.
  static constexpr uint32_t kIdlePauseMs = 200;
  // The wait before a claim that could not be recorded is tried again.
  static constexpr uint32_t kJournalRetryMs = 1000;

  // `ticks` replaces the millisecond tick count and `wait` the wait between
  // passes (tests).
  explicit InputScanner(TickSource ticks = nullptr, WaitHook wait = nullptr);

  // One pass. Returns true with `path` set to the claimed file (ending in
  // ".log"), which is then in RequestsInFlight: the caller takes the entry
  // over (InFlightRequest::Adopt). False when nothing could be claimed.
  // Throws Err at the table's limits and for an undeletable invalid file.
  bool ScanInput(ServerConfig& config, std::string& path);

  // The wait after a pass that claimed nothing: kIdlePauseMs at most, less
  // when a blocked file falls due for its retry sooner.
  void WaitForChange();

  // How long WaitForChange would wait now.
  uint32_t NextWaitMs() const;

  const BlockedFileTable& blocked() const { return blocked_; }

  // Records every claim in `journal` before its renaming (none: no record).
  // A claim that cannot be recorded is not made; it is tried again later.
  void SetJournal(RequestJournal* journal) { journal_ = journal; }
  // The journal record of the last claim (empty without a journal).
  const std::string& claimed_journal_id() const { return claimed_journal_id_; }

 private:
  uint32_t Now() const;
  // Notes that something must be looked at again `delay` ms after `from`.
  void DueAt(uint32_t from, uint32_t delay);

  TickSource ticks_;
  WaitHook wait_;
  BlockedFileTable blocked_;
  std::optional<uint32_t> next_due_;  // tick of the earliest retry due
  RequestJournal* journal_ = nullptr;
  std::string claimed_journal_id_;
};

}  // namespace zemb

#endif  // ZEMB_CORE_INPUT_SCAN_H_
