/*
 * Watches one directory for changes with inotify and hands the changes out as events. Watch points
 * the single inotify descriptor at a directory, dropping any earlier watch. It records the
 * directory's device and inode so Covers can tell later whether a name still leads there, and
 * notes whether the file system's events count as complete. ReadEvents drains the queue without
 * blocking and turns each kernel record into one event kind. Wait alternates ReadEvents with poll
 * until a handler asks to wake or the bound runs out. Once the watched directory goes, the watch
 * ends until Watch is called again.
 */
#include "zemb/platform/directory_watch.h"

#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

#include "zemb/platform/clock.h"
#include "zemb/platform/unique_fd.h"

namespace zemb::platform {
namespace {

// IN_ONLYDIR makes the watch fail on anything but a directory. IN_EXCL_UNLINK stops events for
// files once they are unlinked from it.
constexpr uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                             IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                             IN_EXCL_UNLINK;

// File systems whose events cover every change: the local ones. Anything
// else (network shares, FUSE) may change without a word.
bool IsLocalFileSystem(const std::string& directory) {
  struct statfs fs;
  if (::statfs(directory.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case REISERFS_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
    case 0x3153464aUL:  // JFS
    case 0x2fc12fc1UL:  // ZFS
    case 0xca451a4eUL:  // bcachefs
      return true;
    default:
      return false;
  }
}

}  // namespace

// watch is -1 while nothing is watched; device and inode identify the directory as it was when the
// watch began.
struct DirectoryWatch::Native {
  UniqueFd fd;
  int watch = -1;
  uint64_t device = 0;
  uint64_t inode = 0;
};

DirectoryWatch::DirectoryWatch() : native_(std::make_unique<Native>()) {
  // Non-blocking, so a read on an empty queue returns at once. If init fails, the descriptor stays
  // invalid, and Watch and ReadEvents return false.
  native_->fd = UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

DirectoryWatch::~DirectoryWatch() = default;

bool DirectoryWatch::watching() const { return native_->watch >= 0; }

bool DirectoryWatch::Watch(const std::string& directory) {
  if (!native_->fd.valid()) return false;
  if (native_->watch >= 0) ::inotify_rm_watch(native_->fd.get(), native_->watch);
  // Events of the old watch still queued carry its descriptor and are
  // dropped when read.
  const std::string path = directory.empty() ? "." : directory;
  // Links in the path are followed here, as by stat below, so both describe the same directory.
  native_->watch = ::inotify_add_watch(native_->fd.get(), path.c_str(), kEvents);
  if (native_->watch < 0) return false;
  struct stat st;
  // Undone on failure, so that watching() stays false and no stale identity is kept.
  if (::stat(path.c_str(), &st) != 0) {
    ::inotify_rm_watch(native_->fd.get(), native_->watch);
    native_->watch = -1;
    return false;
  }
  native_->device = static_cast<uint64_t>(st.st_dev);
  native_->inode = static_cast<uint64_t>(st.st_ino);
  local_ = IsLocalFileSystem(path);
  return true;
}

bool DirectoryWatch::Covers(const std::string& directory) const {
  if (native_->watch < 0) return false;
  struct stat st;
  if (::stat(directory.empty() ? "." : directory.c_str(), &st) != 0) return false;
  return static_cast<uint64_t>(st.st_dev) == native_->device &&
         static_cast<uint64_t>(st.st_ino) == native_->inode;
}

bool DirectoryWatch::ReadEvents(const Handler& handler) {
  if (!native_->fd.valid()) return false;
  bool wake = false;
  // Aligned so that records can be read in place.
  alignas(inotify_event) char buffer[16384];
  // With lose_queued_ set, everything queued is read and discarded, and the handler gets one
  // overflow event in its place.
  if (lose_queued_) {
    lose_queued_ = false;
    while (::read(native_->fd.get(), buffer, sizeof buffer) > 0 || errno == EINTR) {
    }
    wake |= handler(Event{Event::kOverflow, "", 0});
  }
  for (;;) {
    ssize_t n = ::read(native_->fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // An empty queue fails with EAGAIN and ends the call; the result tells whether any handler
    // asked to wake.
    if (n <= 0) return wake;
    for (ssize_t at = 0; at < n;) {
      const auto* raw = reinterpret_cast<const inotify_event*>(buffer + at);
      // Each record is the fixed header plus len bytes of padded name; the next record starts
      // right after.
      at += static_cast<ssize_t>(sizeof(inotify_event) + raw->len);
      Event event{Event::kWritten, "", raw->cookie};
      // An overflow record carries no watch descriptor of ours, so it is reported before the
      // descriptor filter.
      if (raw->mask & IN_Q_OVERFLOW) {
        event.kind = Event::kOverflow;
        wake |= handler(event);
        continue;
      }
      // Drops records of earlier watches still queued and any that arrive after this watch ended.
      if (raw->wd != native_->watch || native_->watch < 0) continue;
      if (raw->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
        // A directory moved away keeps its watch: end it, so that the next
        // Watch finds whatever now stands under the name.
        if (!(raw->mask & IN_IGNORED)) ::inotify_rm_watch(native_->fd.get(), native_->watch);
        // IN_IGNORED means the kernel has removed the watch already.
        native_->watch = -1;
        event.kind = Event::kGone;
        wake |= handler(event);
        continue;
      }
      if (raw->len > 0) event.name = raw->name;
      // Each record gets one kind, taken in this order; a record with none of these bits is
      // skipped.
      if (raw->mask & IN_MOVED_TO) {
        event.kind = Event::kMovedIn;
      } else if (raw->mask & IN_MOVED_FROM) {
        event.kind = Event::kMovedOut;
      } else if (raw->mask & IN_DELETE) {
        event.kind = Event::kRemoved;
      } else if (raw->mask & IN_CLOSE_WRITE) {
        event.kind = Event::kClosedAfterWrite;
      } else if (raw->mask & (IN_CREATE | IN_MODIFY)) {
        event.kind = Event::kWritten;
      } else {
        continue;
      }
      wake |= handler(event);
    }
  }
}

bool DirectoryWatch::Wait(uint32_t timeout_ms, const Handler& handler) {
  // With no descriptor or no watch there is nothing to poll, so the wait lasts its whole bound.
  if (!native_->fd.valid() || native_->watch < 0) {
    Sleep(timeout_ms);
    return false;
  }
  const uint32_t start = TickCount();
  for (;;) {
    // Queued events come first, so a wake already queued ends the call before any poll.
    if (ReadEvents(handler)) return true;
    const uint32_t elapsed = TicksSince(start);
    if (elapsed >= timeout_ms) return false;
    pollfd ready{native_->fd.get(), POLLIN, 0};
    // Only the rest of the bound is polled: with 1000 ms and 300 ms spent, at most 700 ms.
    int n = ::poll(&ready, 1, static_cast<int>(timeout_ms - elapsed));
    if (n < 0) return false;  // a signal: let the caller look at its flags
    if (n == 0) return false;
  }
}

}  // namespace zemb::platform
