#ifndef ZEMB_PLATFORM_RUNTIME_DIRECTORY_H_
#define ZEMB_PLATFORM_RUNTIME_DIRECTORY_H_

#include <string>

namespace zemb::platform {

// Where a server keeps its run-time files: the first directory of
// $RUNTIME_DIRECTORY (set by the service manager), else $XDG_RUNTIME_DIR,
// else the working directory ("."). Only absolute directories of the
// variables count.
std::string RuntimeDirectory();

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_RUNTIME_DIRECTORY_H_
