#ifndef ZEMB_TESTING_WINDOW_LINES_H_
#define ZEMB_TESTING_WINDOW_LINES_H_

// The event log's window lines, collected for a test (header-only, tests only).

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "zemb/core/event_log.h"

namespace zemb::testing {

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
  // The lines so far; the list starts empty again.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(lines_, {});
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_WINDOW_LINES_H_
