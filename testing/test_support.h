#ifndef ZEMB_TESTING_TEST_SUPPORT_H_
#define ZEMB_TESTING_TEST_SUPPORT_H_

// Small fixtures shared by the test programs (header-only, tests only).

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "zemb/core/event_log.h"

namespace zemb::testing {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zemb-test-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Collects the window lines while it lives (attaches itself as the sink).
class WindowLines {
 public:
  WindowLines() {
    AttachWindowSink([this](const char* text) {
      std::lock_guard<std::mutex> guard(lock_);
      lines_.emplace_back(text);
    });
  }
  ~WindowLines() { DetachWindowSink(); }
  WindowLines(const WindowLines&) = delete;
  WindowLines& operator=(const WindowLines&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_TEST_SUPPORT_H_
