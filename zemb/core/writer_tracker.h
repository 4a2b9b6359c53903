#ifndef ZEMB_CORE_WRITER_TRACKER_H_
#define ZEMB_CORE_WRITER_TRACKER_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "zemb/platform/directory_watch.h"
#include "zemb/platform/files.h"

namespace zemb {

// Tells the input scan whether a request file is still being written,
// whoever wrote it and whatever the server's rights. In order:
//  1. the kernel, through a read lease, where the server may take one (it
//     owns the file, or has CAP_LEASE);
//  2. else the change events of the input directory: a name created or
//     written to and not closed after writing since is in use;
//  3. else (no event of the name: present before the watch began, events
//     lost, a file system without events) a quiet period: the file counts
//     as finished once its size and last-write time stayed the same for
//     kQuietPeriodMs; a change seen means in use. One check of each file
//     starts its period and one after it ends it, however many files wait.
// Used by the server thread alone; not thread-safe.
class WriterTracker {
 public:
  enum class Verdict {
    kFree,       // nobody writes it: it may be claimed
    kInUse,      // a writer still has it
    kUndecided,  // not known yet: look again later (see QuietDue)
  };

  static constexpr uint32_t kQuietPeriodMs = 200;
  // Beyond this many names the event history is dropped (quiet periods
  // then): far more than a backlog of requests, so that it never falls back
  // to quiet periods for a flood of them.
  static constexpr size_t kMaxNames = 200000;

  // One event of the watched directory; `request_name`: the name matches the
  // input mask. Lost events and a directory gone mean Forget().
  void OnEvent(const platform::DirectoryWatch::Event& event, bool request_name);

  // Drops everything learnt from events (events lost, another directory);
  // quiet periods under way go on.
  void Forget();

  Verdict Check(const std::string& name, const std::string& path, uint32_t now);

  // The file of `name` was claimed or went: nothing about it is needed any
  // more.
  void Claimed(const std::string& name);

  // Whether the events tell every change of the directory (a working watch
  // on a local file system). Then a file under quiet watch cannot change,
  // go or come back without an event, however long it is not looked at.
  void SetEventsComplete(bool complete) { events_complete_ = complete; }

  // A reading of the directory found `name`: a quiet period under way stays
  // current.
  void Listed(const std::string& name, uint32_t now);

  // For a name found kUndecided: the tick at which its quiet period ends.
  uint32_t QuietDue(const std::string& name) const;

 private:
  // Without complete events, a quiet period neither looked at nor listed
  // for this long starts again.
  static constexpr uint32_t kStaleMs = 1000;

  struct Quiet {
    platform::FileStamp stamp;
    uint32_t since;    // tick at which this stamp was first seen
    uint32_t checked;  // tick of the latest look
  };

  void Erase(const std::string& name);

  // By name: true while written to and not closed since; false once closed
  // after writing (request names only; other names only while written).
  std::unordered_map<std::string, bool> writing_;
  // Cookies of names moved out while still written to.
  std::unordered_set<uint32_t> moving_;
  std::unordered_map<std::string, Quiet> quiet_;
  bool events_complete_ = false;
};

}  // namespace zemb

#endif  // ZEMB_CORE_WRITER_TRACKER_H_
