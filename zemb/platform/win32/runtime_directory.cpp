#include "zemb/platform/runtime_directory.h"

namespace zemb::platform {

// Windows has no run-time directory of a session: a server's run-time files
// stay in its working directory (a service's is a setting of the service).
std::string RuntimeDirectory() { return "."; }

}  // namespace zemb::platform
