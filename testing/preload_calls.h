#ifndef ZEMB_TESTING_PRELOAD_CALLS_H_
#define ZEMB_TESTING_PRELOAD_CALLS_H_

// What a library preloaded into a program under test (LD_PRELOAD) needs to
// wrap the C library's calls on files: the next definition of a call, and
// the paths a call names (header-only; Linux).

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zemb::testing::preload {

template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// `real`: the next definition of `name` (the C library's, or a sanitizer's).
#define ZEMB_REAL(name, type) \
  using Real_##name = type;   \
  static const Real_##name real = ::zemb::testing::preload::Real<Real_##name>(#name);

inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// The path an open descriptor names ("" when it cannot be told).
inline std::string FdPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t size = ::readlink(link, target, sizeof target - 1);
  if (size <= 0) return "";
  return std::string(target, static_cast<size_t>(size));
}

// `path` as a call relative to `dir_fd` names it, made absolute.
inline std::string AbsolutePath(int dir_fd, const char* path) {
  if (path == nullptr) return "";
  if (path[0] == '/') return path;
  std::string base;
  if (dir_fd == AT_FDCWD) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return "";
    base = cwd;
  } else {
    base = FdPath(dir_fd);
  }
  std::string relative = path;
  while (relative.rfind("./", 0) == 0) relative.erase(0, 2);
  if (relative == ".") return base;
  return base + "/" + relative;
}

}  // namespace zemb::testing::preload

#endif  // ZEMB_TESTING_PRELOAD_CALLS_H_
