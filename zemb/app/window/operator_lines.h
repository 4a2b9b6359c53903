#ifndef ZEMB_APP_WINDOW_OPERATOR_LINES_H_
#define ZEMB_APP_WINDOW_OPERATOR_LINES_H_

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zemb {

// The window list's lines on their way from the logging threads to the
// window's list box. While it lives it is the event log's window sink: lines
// from any thread queue here, in order, and the window's thread takes them
// with Take(), which applies the list's rule: a line arriving at a full list
// (kMaxLines) empties it first.
//
// Thread-safety: the sink side may be called from any thread; Take() and
// shown() belong to the window's thread. Lines still queued when it goes away
// are dropped; after the destructor no sink call is in progress.
// At most one may exist at a time (it is the window list's sink).
class OperatorLines {
 public:
  static constexpr int kMaxLines = 128;

  // What the list box is to do: empty itself when `clear`, then append
  // `lines` (UTF-8, decoded from the log's Windows-1252).
  struct Update {
    bool clear = false;
    std::vector<std::string> lines;
  };

  // `wake` runs on the logging thread when a line arrives at an empty queue;
  // it must only post a note to the window's thread to call Take().
  explicit OperatorLines(std::function<void()> wake);
  ~OperatorLines();
  OperatorLines(const OperatorLines&) = delete;
  OperatorLines& operator=(const OperatorLines&) = delete;

  Update Take();
  // How many lines the list box holds after the updates taken so far.
  int shown() const { return shown_; }

 private:
  void Queue(const char* text);

  const std::function<void()> wake_;
  std::mutex lock_;
  std::vector<std::string> queued_;  // guarded by lock_
  int shown_ = 0;                    // window's thread only
};

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_OPERATOR_LINES_H_
