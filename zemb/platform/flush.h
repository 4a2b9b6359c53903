#ifndef ZEMB_PLATFORM_FLUSH_H_
#define ZEMB_PLATFORM_FLUSH_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zemb/platform/native_handle.h"

namespace zemb::platform {

// Flushing written data to the device. Every flush the process asks for
// goes through here and is counted. Failing calls leave the reason in
// LastError() (last_error.h).

// Flushes the file's data and metadata.
bool SyncFile(NativeFile fd);
// Flushes the file's data and what is needed to read it back (its size),
// not its times.
bool SyncFileData(NativeFile fd);
// Flushes the directory `path` (its entries: creations, renames, removals).
bool SyncDirectory(const std::string& path);
// The same for a directory held open. (Windows keeps a directory's entries
// in the file system's journal; where a directory handle cannot be flushed
// only the attempt is counted.)
bool SyncOpenDirectory(NativeFile fd);

// Flushes asked for since the process started (failed ones included).
struct FlushCounts {
  uint64_t files = 0;
  uint64_t directories = 0;
};
FlushCounts GetFlushCounts();

// The backends count each flush they are asked for.
namespace internal {
void CountFileFlush();
void CountDirectoryFlush();
}  // namespace internal

// One flush shared by concurrent callers (group commit). A caller that has
// made a change takes a ticket with Changed() once the change is made (in the
// order of its changes), then calls Wait(ticket): the first waiter runs the
// flush for every change ticketed before it began, later waiters wait for it
// or run the next one. Thread-safe.
class GroupFlush {
 public:
  explicit GroupFlush(std::function<bool()> flush) : flush_(std::move(flush)) {}
  GroupFlush(const GroupFlush&) = delete;
  GroupFlush& operator=(const GroupFlush&) = delete;

  uint64_t Changed();
  // True once a flush begun after the change succeeded; false (LastError() set)
  // when the flush that covered it failed.
  bool Wait(uint64_t ticket);

 private:
  struct Failure {
    uint64_t after = 0;    // tickets after this one...
    uint64_t through = 0;  // ...up to this one were not flushed
    int cause = 0;
  };
  static constexpr size_t kFailuresKept = 16;

  std::function<bool()> flush_;
  std::mutex lock_;
  std::condition_variable done_;
  uint64_t changed_ = 0;  // last ticket given
  uint64_t covered_ = 0;  // last ticket a finished flush covered
  bool flushing_ = false;
  std::vector<Failure> failures_;  // the latest, oldest first
};

// SyncDirectory(path) shared by concurrent callers: one flush of the
// directory serves every caller whose change was made before it began, and
// a failed one fails each of them.
bool SyncDirectoryShared(const std::string& path);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_FLUSH_H_
