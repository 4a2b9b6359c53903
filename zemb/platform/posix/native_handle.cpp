/*
 * Closes a native file. With keep_error, errno is restored so the code of an earlier failure
 * survives the close.
 */
#include "zemb/platform/native_handle.h"

#include <unistd.h>

#include <cerrno>

namespace zemb::platform {

bool CloseNativeFile(NativeFile file, bool keep_error) {
  const int saved = errno;
  const bool closed = ::close(file) == 0;
  if (keep_error) errno = saved;
  return closed;
}

}  // namespace zemb::platform
