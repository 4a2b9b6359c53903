#ifndef ZEMB_CORE_HOUSEKEEPING_H_
#define ZEMB_CORE_HOUSEKEEPING_H_

#include <cstdint>
#include <string>

namespace zemb {

// Small file operations that keep the input and output directories in order.
// They keep no state but the time of the last sweep listing; RenameOver,
// SweepProcessed and SweepAfterRequest may run on any thread.

// True when `name` is exactly `width` digits followed by ".env" (any case).
bool IsValidRequestName(const std::string& name, int width);

// True when `name` is not exactly `width` digits followed by ".env" (any
// case); the file at `path` has then been deleted and logged. False when the
// name is valid. Throws Err when an invalid file cannot be deleted.
bool CheckRequestName(const std::string& name, const std::string& path, int width);

// Deletes the file, making it writable first when a plain deletion fails.
// True when the file is gone, also when it never existed. Logs nothing.
bool ForceDelete(const std::string& path);

// Deletes the response of an older request with the same number: the request
// name with "rsp" in place of its last three characters, in `output_dir`.
void DeleteStaleResponse(const std::string& request_name, const std::string& output_dir);

// Moves `source` onto `target`, replacing an existing target (one the
// renaming cannot replace is removed first, then tried again). Logs the
// outcome; a failed renaming is logged only when `blocked_index` is negative
// (the file is not already known to be blocked), a first try that failed
// with an I/O error always. True on success.
// `source_in_use`: the caller found the source still open for writing; the
// renaming is then refused as the platform refuses a file in use.
bool RenameOver(const std::string& source, const std::string& target, int blocked_index,
                bool source_in_use = false);

// Deletes the processed request files in `directory` that match `mask`:
// names of exactly `width` digits followed by ".". Does nothing when `mask`
// is empty (the sweep is off). Files of requests still in flight
// (RequestsInFlight) are left alone.
void SweepProcessed(const std::string& directory, const std::string& mask, int width);

// The listing of SweepAfterRequest runs at most this often.
inline constexpr uint32_t kSweepListingMs = 60000;

// After a request: deletes its own processed file `finished` (unless in
// flight again), then the other processed files as SweepProcessed does, but
// listing the directory at most once per kSweepListingMs, whichever thread
// calls it. Does nothing when `mask` is empty (the sweep is off).
void SweepAfterRequest(const std::string& finished, const std::string& directory,
                       const std::string& mask, int width);

}  // namespace zemb

#endif  // ZEMB_CORE_HOUSEKEEPING_H_
