#ifndef ZEMB_APP_WINDOW_WINDOW_ROLE_H_
#define ZEMB_APP_WINDOW_WINDOW_ROLE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zemb/platform/single_instance.h"

namespace zemb {

// What the operator window program is in the current directory: the server
// itself when it gets the server lock; the console of the server of another
// process (a service) that holds the working directory's lock, or of a
// directory this user cannot write (a service's, stopped); or nothing, where
// another window or server of this user session runs.
struct WindowRole {
  enum Kind { kServer, kConsole, kNone };
  Kind kind = kNone;
  // Held while the program runs: the server lock, or for a console the
  // per-session lock that keeps it single (Linux; on Windows the window
  // itself is found).
  std::unique_ptr<platform::SingleInstanceLock> lock;
  // kConsole: the process holding the working directory (0 when unknown),
  // none when no server runs there yet.
  std::optional<int64_t> server;
  // kNone: why ("another server holds the lock ...").
  std::string refusal;
};

WindowRole ChooseWindowRole();

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_WINDOW_ROLE_H_
