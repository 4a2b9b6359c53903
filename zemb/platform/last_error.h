#ifndef ZEMB_PLATFORM_LAST_ERROR_H_
#define ZEMB_PLATFORM_LAST_ERROR_H_

namespace zemb::platform {

// The cause of the calling thread's last failed platform call, as the
// system gives it: an errno value on Linux, a system error code
// (GetLastError, WSAGetLastError) on Windows. The layers above log the code
// and its text (ErrorText) and act on its kind (KindOf), never on the
// numbers themselves.
int LastError();
void SetLastError(int code);

// What a cause means to the code that handles it.
enum class ErrorKind {
  kOther,
  kNotFound,       // no such file or directory
  kNotDirectory,   // a part of the path is not a directory
  kExists,         // the name is taken
  kIsDirectory,    // the name is a directory
  kAccessDenied,   // permissions, a read-only file, a file of another kind
  kInUse,          // another process holds the file (Windows: sharing violation)
  kNoSpace,        // the disk is full
  kQuotaExceeded,  // the user's disk quota is spent
  kReadOnlyMedia,  // a read-only file system or medium
  kIoError,
  kProcessOutOfFiles,  // the process holds as many files as it may
  kSystemOutOfFiles,   // the system's table of open files is full
  kInterrupted,    // a signal interrupted the call: try again
  kWouldBlock,     // not yet: a non-blocking call would have to wait
};
ErrorKind KindOf(int code);

// Whether the last failed platform call failed for that reason.
inline bool LastErrorIs(ErrorKind kind) { return KindOf(LastError()) == kind; }

// A code of the given kind (for the layers that report a cause they found
// themselves, such as a name taken by something else).
int CodeOf(ErrorKind kind);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_LAST_ERROR_H_
