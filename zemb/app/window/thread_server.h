#ifndef ZEMB_APP_WINDOW_THREAD_SERVER_H_
#define ZEMB_APP_WINDOW_THREAD_SERVER_H_

#include <atomic>
#include <functional>
#include <memory>

namespace zemb {

// The server thread. Construction starts `routine` on its own detached thread,
// which sets `ended` when the routine returns. The thread is never joined (at
// closing the process ends without waiting for it), so it owns its share of
// `ended` instead of pointing into the window.
class TThreadServer {
 public:
  using Routine = std::function<void()>;

  TThreadServer(Routine routine, std::shared_ptr<std::atomic<bool>> ended);
  TThreadServer(const TThreadServer&) = delete;
  TThreadServer& operator=(const TThreadServer&) = delete;

  // False when the thread could not be started; `ended` is then already set,
  // so the window closes as after a server failure.
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_THREAD_SERVER_H_
