#include "zemb/app/window/window_role.h"

#include "zemb/platform/files.h"

namespace zemb {

WindowRole ChooseWindowRole() {
  WindowRole role;
  const std::string lock_path = platform::SingleInstanceLock::WorkingDirectoryPath();
  // A directory this user cannot serve (the service's): never take its lock,
  // even for a moment, or the service starting then would find it taken.
  const bool can_serve = platform::DirectoryAccessError(platform::CurrentDirectory()) == 0;
  std::optional<int64_t> holder;
  if (can_serve) {
    role.lock = platform::SingleInstanceLock::Acquire(&role.refusal);
    if (role.lock) {
      role.kind = WindowRole::kServer;
      return role;
    }
    holder = platform::SingleInstanceLock::Holder(lock_path);
    if (!holder) return role;  // another window or server of this session, or no lock file
  } else {
    holder = platform::SingleInstanceLock::Holder(lock_path);
  }
#ifndef _WIN32
  // One window per session, console or server.
  std::string busy;
  role.lock = platform::SingleInstanceLock::AcquireUser(&busy);
  if (!role.lock) {
    role.refusal = busy;
    return role;
  }
#endif
  role.kind = WindowRole::kConsole;
  role.server = holder;
  role.refusal.clear();
  return role;
}

}  // namespace zemb
