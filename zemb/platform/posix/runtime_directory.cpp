/*
 * Picks a directory for runtime files: the first entry of RUNTIME_DIRECTORY, else XDG_RUNTIME_DIR,
 * else the current directory. Each variable is used only when its value is absolute.
 */
#include "zemb/platform/runtime_directory.h"

#include <cstdlib>

namespace zemb::platform {

std::string RuntimeDirectory() {
  if (const char* list = std::getenv("RUNTIME_DIRECTORY"); list != nullptr && list[0] == '/') {
    std::string first = list;
    // For example, "/run/a:/run/b" gives "/run/a".
    return first.substr(0, first.find(':'));
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime != nullptr && runtime[0] == '/') {
    return runtime;
  }
  return ".";
}

}  // namespace zemb::platform
