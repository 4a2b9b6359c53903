#include "zemb/core/writer_tracker.h"

namespace zemb {

using Event = platform::DirectoryWatch::Event;

void WriterTracker::Erase(const std::string& name) {
  writing_.erase(name);
  quiet_.erase(name);
}

void WriterTracker::Forget() {
  // Quiet periods do not rest on events: they stay.
  writing_.clear();
  moving_.clear();
}

void WriterTracker::OnEvent(const Event& event, bool request_name) {
  if (writing_.size() >= kMaxNames || moving_.size() >= kMaxNames) Forget();
  switch (event.kind) {
    case Event::kWritten:
      writing_[event.name] = true;
      break;
    case Event::kClosedAfterWrite:
      // A name that is no request is of interest only while written to (it
      // may yet be renamed into a request name).
      if (request_name) {
        writing_[event.name] = false;
      } else {
        writing_.erase(event.name);
      }
      break;
    case Event::kMovedOut: {
      auto it = writing_.find(event.name);
      if (it != writing_.end() && it->second) moving_.insert(event.cookie);
      Erase(event.name);
      break;
    }
    case Event::kMovedIn: {
      // Complete unless it was still being written under its old name.
      const bool still_written = moving_.erase(event.cookie) > 0;
      quiet_.erase(event.name);
      if (request_name || still_written) {
        writing_[event.name] = still_written;
      } else {
        writing_.erase(event.name);
      }
      break;
    }
    case Event::kRemoved:
      Erase(event.name);
      break;
    case Event::kOverflow:
    case Event::kGone:
      Forget();
      break;
  }
}

WriterTracker::Verdict WriterTracker::Check(const std::string& name, const std::string& path,
                                            uint32_t now) {
  switch (platform::ProbeOpenWriters(path)) {
    case platform::OpenWriters::kSome:
      return Verdict::kInUse;
    case platform::OpenWriters::kNone:
      quiet_.erase(name);
      return Verdict::kFree;
    case platform::OpenWriters::kUnknown:
      break;
  }

  auto known = writing_.find(name);
  if (known != writing_.end()) return known->second ? Verdict::kInUse : Verdict::kFree;

  platform::FileStamp stamp;
  // Gone meanwhile: the renaming will tell.
  if (!platform::GetFileStamp(path, stamp)) return Verdict::kFree;
  auto seen = quiet_.find(name);
  // Without complete events, a file neither looked at nor listed for a
  // while may have gone and another come under its name without a word.
  if (seen != quiet_.end() && !events_complete_ && now - seen->second.checked > kStaleMs) {
    quiet_.erase(seen);
    seen = quiet_.end();
  }
  if (seen == quiet_.end()) {
    quiet_[name] = Quiet{stamp, now, now};
    return Verdict::kUndecided;
  }
  seen->second.checked = now;
  if (!(seen->second.stamp == stamp)) {
    seen->second.stamp = stamp;
    seen->second.since = now;
    return Verdict::kInUse;
  }
  return now - seen->second.since >= kQuietPeriodMs ? Verdict::kFree : Verdict::kUndecided;
}

void WriterTracker::Claimed(const std::string& name) { Erase(name); }

void WriterTracker::Listed(const std::string& name, uint32_t now) {
  auto seen = quiet_.find(name);
  if (seen != quiet_.end()) seen->second.checked = now;
}

uint32_t WriterTracker::QuietDue(const std::string& name) const {
  auto seen = quiet_.find(name);
  return seen == quiet_.end() ? 0 : seen->second.since + kQuietPeriodMs;
}

}  // namespace zemb
