#ifndef ZEMB_CORE_INPUT_SCAN_H_
#define ZEMB_CORE_INPUT_SCAN_H_

#include <cstdint>
#include <string>

#include "zemb/core/blocked_file_table.h"

namespace zemb {

class ServerConfig;

// Claims request files from the input directory: one pass looks at every
// "<digits>.ENV" file, deletes invalid names, and renames the first file it
// can take over to "<digits>.log". Files still held open by their writer are
// kept in a BlockedFileTable and retried on later passes.
// Used by the server thread alone; not thread-safe.
class InputScanner {
 public:
  using TickSource = uint32_t (*)();

  static constexpr uint32_t kRetryIntervalMs = 100;
  static constexpr int kMaxTries = 600;
  static constexpr int kMaxFilesPerPass = 10;

  // `ticks` replaces the millisecond tick count (tests).
  explicit InputScanner(TickSource ticks = nullptr);

  // One pass. Returns true with `path` set to the claimed file (ending in
  // ".log"), which is then in RequestsInFlight: the caller takes the entry
  // over (InFlightRequest::Adopt). False when nothing could be claimed.
  // Throws Err at the table's limits and for an undeletable invalid file.
  bool ScanInput(ServerConfig& config, std::string& path);

  const BlockedFileTable& blocked() const { return blocked_; }

 private:
  uint32_t Now() const;

  TickSource ticks_;
  BlockedFileTable blocked_;
};

}  // namespace zemb

#endif  // ZEMB_CORE_INPUT_SCAN_H_
