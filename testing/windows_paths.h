#ifndef ZEMB_TESTING_WINDOWS_PATHS_H_
#define ZEMB_TESTING_WINDOWS_PATHS_H_

// Paths of the build as the Windows tests under Wine see them
// (header-only, tests only).

#include <string>

namespace zemb::testing {

// The build writes Linux paths into the tests (program paths); under Wine
// the whole Linux tree is drive Z:.
inline std::string WindowsPathOf(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_WINDOWS_PATHS_H_
