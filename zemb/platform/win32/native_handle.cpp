/*
 * Closes a native file handle and can put back the thread's earlier last-error value, so that an
 * earlier failure code outlives the cleanup.
 */
#include "zemb/platform/native_handle.h"

#include <windows.h>

namespace zemb::platform {

bool CloseNativeFile(NativeFile file, bool keep_error) {
  const DWORD saved = ::GetLastError();
  const bool closed = ::CloseHandle(file) != 0;
  if (keep_error) ::SetLastError(saved);
  return closed;
}

}  // namespace zemb::platform
