/*
 * Reads and sets errno as the last error, and maps errno values to the portable ErrorKind and
 * back. KindOf folds several codes into one kind and CodeOf picks one code per kind, so a round
 * trip need not give back the original code.
 */
#include "zemb/platform/last_error.h"

#include <cerrno>

namespace zemb::platform {

int LastError() { return errno; }

void SetLastError(int code) { errno = code; }

ErrorKind KindOf(int code) {
  switch (code) {
    case ENOENT:
      return ErrorKind::kNotFound;
    case ENOTDIR:
      return ErrorKind::kNotDirectory;
    case EEXIST:
      return ErrorKind::kExists;
    case EISDIR:
      return ErrorKind::kIsDirectory;
    case EACCES:
    // EACCES and EPERM both become kAccessDenied, and CodeOf gives back EPERM for it.
    case EPERM:
      return ErrorKind::kAccessDenied;
    case ETXTBSY:
      return ErrorKind::kInUse;
    case ENOSPC:
      return ErrorKind::kNoSpace;
    case EDQUOT:
      return ErrorKind::kQuotaExceeded;
    case EROFS:
      return ErrorKind::kReadOnlyMedia;
    case EIO:
      return ErrorKind::kIoError;
    case EMFILE:
      return ErrorKind::kProcessOutOfFiles;
    case ENFILE:
      return ErrorKind::kSystemOutOfFiles;
    case EINTR:
      return ErrorKind::kInterrupted;
    case EAGAIN:
    // EINPROGRESS from a non-blocking connect counts as would-block, like EAGAIN.
    case EINPROGRESS:
      return ErrorKind::kWouldBlock;
    default:
      return ErrorKind::kOther;
  }
}

int CodeOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound:
      return ENOENT;
    case ErrorKind::kNotDirectory:
      return ENOTDIR;
    case ErrorKind::kExists:
      return EEXIST;
    case ErrorKind::kIsDirectory:
      return EISDIR;
    case ErrorKind::kAccessDenied:
      return EPERM;
    case ErrorKind::kInUse:
      return ETXTBSY;
    case ErrorKind::kNoSpace:
      return ENOSPC;
    case ErrorKind::kQuotaExceeded:
      return EDQUOT;
    case ErrorKind::kReadOnlyMedia:
      return EROFS;
    case ErrorKind::kIoError:
      return EIO;
    case ErrorKind::kProcessOutOfFiles:
      return EMFILE;
    case ErrorKind::kSystemOutOfFiles:
      return ENFILE;
    case ErrorKind::kInterrupted:
      return EINTR;
    case ErrorKind::kWouldBlock:
      return EAGAIN;
    case ErrorKind::kOther:
      // kOther, and any value that matches no case, leaves the switch and becomes EINVAL.
      break;
  }
  return EINVAL;
}

}  // namespace zemb::platform
