#include "zemb/platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace zemb::platform {

int64_t ProcessId() { return ::getpid(); }

bool ProcessExists(int64_t pid) {
  if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace zemb::platform
