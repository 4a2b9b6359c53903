#include "zemb/platform/directory_watch.h"

#include <windows.h>

#include <cstring>

#include "zemb/platform/clock.h"
#include "zemb/platform/win32/wide.h"

namespace zemb::platform {
namespace {

// How often Covers asks for the volume of a directory whose index matches.
constexpr uint32_t kVolumeCheckMs = 1000;

constexpr DWORD kChanges = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                           FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

// Volume serial number and file index: which directory a handle is.
bool IdentityOf(HANDLE handle, uint64_t& volume, uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  index = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

// Local disks tell every change; a network share says nothing of what
// other machines write.
bool IsLocalVolume(const std::string& directory) {
  const std::wstring wide = win32::Widen(directory.empty() ? "." : directory);
  wchar_t volume[MAX_PATH + 1];
  if (!::GetVolumePathNameW(wide.c_str(), volume, MAX_PATH + 1)) return false;
  const UINT type = ::GetDriveTypeW(volume);
  return type == DRIVE_FIXED || type == DRIVE_RAMDISK;
}

}  // namespace

// One directory handle with one ReadDirectoryChangesW under way at a time;
// its event is set when the system has filled the buffer.
struct DirectoryWatch::Native {
  ~Native() { Stop(); }

  void Stop() {
    if (directory.valid()) {
      if (pending) {
        ::CancelIoEx(directory.get(), &overlapped);
        DWORD ignored;
        ::GetOverlappedResult(directory.get(), &overlapped, &ignored, TRUE);
      }
      ::CloseHandle(directory.release());
    }
    pending = false;
  }

  // Asks for the next batch of changes. False when the watch cannot go on.
  bool Arm() {
    if (pending) return true;
    ::ResetEvent(done.get());
    std::memset(&overlapped, 0, sizeof overlapped);
    overlapped.hEvent = done.get();
    if (!::ReadDirectoryChangesW(directory.get(), buffer, sizeof buffer, FALSE, kChanges, nullptr,
                                 &overlapped, nullptr)) {
      return false;
    }
    pending = true;
    return true;
  }

  win32::Handle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  win32::Handle directory;
  OVERLAPPED overlapped{};
  bool pending = false;
  uint32_t next_cookie = 1;
  uint64_t volume = 0;
  uint64_t index = 0;
  // When Covers last found the watched directory's volume in the name.
  bool volume_checked_once = false;
  uint32_t volume_checked = 0;
  alignas(DWORD) BYTE buffer[32768];
};

DirectoryWatch::DirectoryWatch() : native_(std::make_unique<Native>()) {}

DirectoryWatch::~DirectoryWatch() = default;

bool DirectoryWatch::watching() const { return native_->directory.valid(); }

bool DirectoryWatch::Watch(const std::string& directory) {
  Native& n = *native_;
  n.Stop();
  if (!n.done.valid()) return false;
  // Sharing everything: the watch must not keep anyone from the directory.
  HANDLE handle =
      ::CreateFileW(win32::Widen(directory.empty() ? "." : directory).c_str(), FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  n.directory = win32::Handle(handle);
  n.volume_checked_once = false;
  if (!IdentityOf(handle, n.volume, n.index) || !n.Arm()) {
    n.Stop();
    return false;
  }
  local_ = IsLocalVolume(directory);
  return true;
}

bool DirectoryWatch::Covers(const std::string& directory) const {
  if (!watching()) return false;
  win32::Handle now(win32::OpenAsItself(directory, FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (!now.valid()) {
    // A name followed through a link: compare what it points to.
    now = win32::Handle(::CreateFileW(win32::Widen(directory.empty() ? "." : directory).c_str(),
                                      FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!now.valid()) return false;
  }
  // Another directory in the name's place has another index; the same
  // index on another volume (a volume mounted in the path's place) is looked
  // for at most once every kVolumeCheckMs.
  uint64_t index = 0;
  if (!win32::FileIndex(now.get(), index) || index != native_->index) return false;
  const uint32_t checked = native_->volume_checked;
  if (native_->volume_checked_once && TicksSince(checked) < kVolumeCheckMs) return true;
  uint64_t volume = 0;
  if (!IdentityOf(now.get(), volume, index) || volume != native_->volume ||
      index != native_->index) {
    return false;
  }
  native_->volume_checked = TickCount();
  native_->volume_checked_once = true;
  return true;
}

bool DirectoryWatch::ReadEvents(const Handler& handler) {
  Native& n = *native_;
  if (!watching()) return false;
  bool wake = false;
  bool lose = lose_queued_;
  lose_queued_ = false;
  if (lose && !(n.pending && ::WaitForSingleObject(n.done.get(), 0) == WAIT_OBJECT_0)) {
    wake |= handler(Event{Event::kOverflow, "", 0});
    lose = false;
  }
  while (n.pending && ::WaitForSingleObject(n.done.get(), 0) == WAIT_OBJECT_0) {
    n.pending = false;
    DWORD size = 0;
    if (!::GetOverlappedResult(n.directory.get(), &n.overlapped, &size, FALSE)) {
      // The directory went away (or its handle broke): the watch has ended.
      n.Stop();
      wake |= handler(Event{Event::kGone, "", 0});
      return wake;
    }
    if (lose) {
      // Tests: what was read is dropped, as if the buffer had overflowed.
      size = 0;
      lose = false;
    }
    if (size == 0) {
      // More changes than the buffer held: nothing is known any more.
      wake |= handler(Event{Event::kOverflow, "", 0});
    }
    for (DWORD at = 0; size > 0 && at < size;) {
      const auto* raw = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(n.buffer + at);
      std::wstring wide(raw->FileName, raw->FileNameLength / sizeof(wchar_t));
      Event event{Event::kWritten, "", 0};
      bool known = true;
      switch (raw->Action) {
        case FILE_ACTION_ADDED:
        case FILE_ACTION_MODIFIED:
          event.kind = Event::kWritten;
          break;
        case FILE_ACTION_REMOVED:
          event.kind = Event::kRemoved;
          break;
        case FILE_ACTION_RENAMED_OLD_NAME:
          // The new name follows at once: one cookie for the pair.
          event.kind = Event::kMovedOut;
          event.cookie = n.next_cookie;
          break;
        case FILE_ACTION_RENAMED_NEW_NAME:
          event.kind = Event::kMovedIn;
          event.cookie = n.next_cookie++;
          break;
        default:
          known = false;
      }
      // A name without an 8-bit form can be no request of ours.
      if (known && win32::Narrow(wide.c_str(), event.name)) wake |= handler(event);
      if (raw->NextEntryOffset == 0) break;
      at += raw->NextEntryOffset;
    }
    if (!n.Arm()) {
      n.Stop();
      wake |= handler(Event{Event::kGone, "", 0});
      return wake;
    }
  }
  return wake;
}

bool DirectoryWatch::Wait(uint32_t timeout_ms, const Handler& handler) {
  if (!watching()) {
    Sleep(timeout_ms);
    return false;
  }
  const uint32_t start = TickCount();
  for (;;) {
    if (ReadEvents(handler)) return true;
    if (!watching()) {
      const uint32_t spent = TicksSince(start);
      if (spent < timeout_ms) Sleep(timeout_ms - spent);
      return false;
    }
    const uint32_t elapsed = TicksSince(start);
    if (elapsed >= timeout_ms) return false;
    if (::WaitForSingleObject(native_->done.get(), timeout_ms - elapsed) != WAIT_OBJECT_0) {
      return false;
    }
  }
}

}  // namespace zemb::platform
