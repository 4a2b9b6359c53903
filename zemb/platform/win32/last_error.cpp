/*
 * Translates between the thread's Win32 last-error value and the platform-neutral ErrorKind, and
 * reads and sets that value. KindOf folds several Win32 and Winsock codes into each kind, while
 * CodeOf picks one code per kind. A trip through both therefore keeps the kind but not always the
 * code. Winsock codes are matched in the same switch as file errors because both arrive as the
 * same last-error value.
 */
#include "zemb/platform/last_error.h"

#include <winsock2.h>
#include <windows.h>

namespace zemb::platform {
namespace {

// Not in every SDK's headers.
constexpr DWORD kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED

}  // namespace

// Reads the calling thread's last-error value. A code above INT_MAX comes out negative after the
// cast, and KindOf casts it back to DWORD before matching.
int LastError() { return static_cast<int>(::GetLastError()); }

void SetLastError(int code) { ::SetLastError(static_cast<DWORD>(code)); }

// Each code matches at most one case, and any unlisted code, zero included, gives kOther; for
// example, both ERROR_BAD_NET_NAME and ERROR_FILE_NOT_FOUND give kNotFound.
ErrorKind KindOf(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ErrorKind::kNotFound;
    case ERROR_DIRECTORY:
      return ErrorKind::kNotDirectory;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ErrorKind::kExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_CANT_ACCESS_FILE:
      return ErrorKind::kAccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return ErrorKind::kInUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorKind::kNoSpace;
    // Only this code gives kQuotaExceeded, which keeps a quota refusal apart from a full disk
    // (kNoSpace).
    case kDiskQuotaExceeded:
      return ErrorKind::kQuotaExceeded;
    case ERROR_WRITE_PROTECT:
      return ErrorKind::kReadOnlyMedia;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
      return ErrorKind::kIoError;
    // Running out of sockets is grouped with running out of files: WSAEMFILE counts as a
    // per-process limit and WSAENOBUFS as a system-wide one.
    case ERROR_TOO_MANY_OPEN_FILES:
    case WSAEMFILE:
      return ErrorKind::kProcessOutOfFiles;
    case ERROR_NO_SYSTEM_RESOURCES:
    case WSAENOBUFS:
      return ErrorKind::kSystemOutOfFiles;
    case WSAEINTR:
      return ErrorKind::kInterrupted;
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS:
      return ErrorKind::kWouldBlock;
    default:
      return ErrorKind::kOther;
  }
}

// Goes the other way with one code per kind; for example, kInUse gives ERROR_SHARING_VIOLATION,
// which KindOf maps back to kInUse.
int CodeOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound:
      return ERROR_FILE_NOT_FOUND;
    case ErrorKind::kNotDirectory:
      return ERROR_DIRECTORY;
    case ErrorKind::kExists:
      return ERROR_FILE_EXISTS;
    // This kind does not survive the round trip: KindOf(ERROR_ACCESS_DENIED) is kAccessDenied.
    case ErrorKind::kIsDirectory:
      return ERROR_ACCESS_DENIED;  // Windows says no more than that
    case ErrorKind::kAccessDenied:
      return ERROR_ACCESS_DENIED;
    case ErrorKind::kInUse:
      return ERROR_SHARING_VIOLATION;
    case ErrorKind::kNoSpace:
      return ERROR_DISK_FULL;
    case ErrorKind::kQuotaExceeded:
      return static_cast<int>(kDiskQuotaExceeded);
    case ErrorKind::kReadOnlyMedia:
      return ERROR_WRITE_PROTECT;
    case ErrorKind::kIoError:
      return ERROR_IO_DEVICE;
    case ErrorKind::kProcessOutOfFiles:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ErrorKind::kSystemOutOfFiles:
      return ERROR_NO_SYSTEM_RESOURCES;
    case ErrorKind::kInterrupted:
      return WSAEINTR;
    case ErrorKind::kWouldBlock:
      return WSAEWOULDBLOCK;
    case ErrorKind::kOther:
      break;
  }
  // kOther, and any value outside the enumerators, leaves the switch and gets
  // ERROR_INVALID_PARAMETER, which KindOf reports as kOther.
  return ERROR_INVALID_PARAMETER;
}

}  // namespace zemb::platform
