/*
 * Carries log lines from any thread to the window's list box. Queue appends under a mutex and
 * wakes the window's thread only on the first line of a batch. Take swaps the whole queue out,
 * decodes each line from Windows-1252 and keeps count against the kMaxLines limit. Being the sink
 * from construction to destruction ties its life to the window's.
 */
#include "zemb/app/window/operator_lines.h"

#include <utility>

#include "zemb/core/event_log.h"
#include "zemb/platform/cp1252.h"

namespace zemb {

OperatorLines::OperatorLines(std::function<void()> wake) : wake_(std::move(wake)) {
  AttachWindowSink([this](const char* text) { Queue(text); });
}

OperatorLines::~OperatorLines() { DetachWindowSink(); }

void OperatorLines::Queue(const char* text) {
  bool first;
  {
    std::lock_guard<std::mutex> guard(lock_);
    first = queued_.empty();
    queued_.emplace_back(text);
  }
  // One note per batch: Take() empties the whole queue.
  if (first && wake_) wake_();
}

OperatorLines::Update OperatorLines::Take() {
  std::vector<std::string> queued;
  {
    std::lock_guard<std::mutex> guard(lock_);
    queued.swap(queued_);
  }
  Update update;
  for (const std::string& line : queued) {
    // With shown_ at 127 and three lines taken: the first makes 128, the second clears the update
    // and restarts the count, so the update has clear set, holds the last two lines, and shown_
    // ends at 2.
    if (shown_ >= kMaxLines) {
      update.clear = true;
      update.lines.clear();
      shown_ = 0;
    }
    update.lines.push_back(platform::Cp1252ToUtf8(line));
    ++shown_;
  }
  return update;
}

}  // namespace zemb
