#ifndef ZEMB_PLATFORM_DIRECTORY_WATCH_H_
#define ZEMB_PLATFORM_DIRECTORY_WATCH_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zemb::platform {

// Change events of the files in one directory (inotify on Linux,
// ReadDirectoryChangesW on Windows), and a wait for them with an upper
// bound. The system's watch ends when the object goes away. Without events
// (none available, a directory that cannot be watched) every wait simply
// lasts its whole bound.
// Not thread-safe; one owner.
class DirectoryWatch {
 public:
  struct Event {
    enum Kind {
      kWritten,           // created, or written to (IN_CREATE, IN_MODIFY)
      kClosedAfterWrite,  // a descriptor open for writing was closed (never
                          // on Windows, which has no such event)
      kMovedIn,           // renamed into the directory or within it
      kMovedOut,          // renamed away (within the directory: a kMovedIn
                          // with the same cookie follows)
      kRemoved,
      kOverflow,  // events were lost: nothing is known any more
      kGone,      // the directory itself went away or moved: the
                  // watch has ended
    };
    Kind kind;
    std::string name;     // empty for kOverflow and kGone
    uint32_t cookie = 0;  // pairs kMovedOut with kMovedIn (on Windows the
                          // two arrive as an adjacent pair)
  };
  // Called for every event read; returns true when the event is one the
  // waiter wakes for.
  using Handler = std::function<bool(const Event&)>;

  DirectoryWatch();
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // Watches `directory` (a link to one is followed) instead of whatever was
  // watched before. False when it cannot be watched: no events then.
  bool Watch(const std::string& directory);
  bool watching() const;

  // Whether `directory` still names the directory being watched (not one
  // put in its place, nor another one that a link now points to).
  bool Covers(const std::string& directory) const;

  // Whether the events tell every change: watching, on a local file system.
  // A network share, for one, says nothing of what other machines write.
  bool complete() const { return watching() && local_; }

  // Hands every event already queued to `handler`, without waiting. True
  // when the handler asked to wake for any of them.
  bool ReadEvents(const Handler& handler);

  // Waits until an event for which `handler` returns true, or until
  // `timeout_ms` have passed (every event read meanwhile goes to `handler`).
  // Returns early, false, when a signal interrupts the wait. True when woken
  // by an event.
  bool Wait(uint32_t timeout_ms, const Handler& handler);

  // Tests: the events queued until the next read are lost, as when the
  // system's queue overflows; that read reports kOverflow instead.
  void LoseQueuedEvents() { lose_queued_ = true; }

 private:
  struct Native;  // the system's watch
  std::unique_ptr<Native> native_;
  bool local_ = false;
  bool lose_queued_ = false;
};

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_DIRECTORY_WATCH_H_
