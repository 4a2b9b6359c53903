#include "zemb/app/window/window_role.h"

namespace zemb {

WindowRole ChooseWindowRole() {
  WindowRole role;
  role.lock = platform::SingleInstanceLock::Acquire(&role.refusal);
  if (role.lock) {
    role.kind = WindowRole::kServer;
    return role;
  }
  const std::optional<int64_t> holder =
      platform::SingleInstanceLock::Holder(platform::SingleInstanceLock::WorkingDirectoryPath());
  if (!holder) return role;  // another window or server of this session, or no lock file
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
  role.server = *holder;
  role.refusal.clear();
  return role;
}

}  // namespace zemb
