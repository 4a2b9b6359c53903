/*
 * Sends SIGINT, SIGTERM and SIGHUP to a callback instead of their default actions. The signals are
 * blocked, and a detached thread takes them one at a time with sigwait. SIGHUP becomes a reload;
 * the other two become an end.
 */
#include "zemb/platform/control_signals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace zemb::platform {

void HandleControlSignals(std::function<void(ControlSignal)> on_signal) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  // Only the calling thread's mask changes. Threads started afterwards inherit it, the waiting
  // thread among them; threads started earlier keep theirs.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, on_signal = std::move(on_signal)] {
    for (;;) {
      int signal_number = 0;
      if (sigwait(&signals, &signal_number) != 0) continue;
      // The callback runs on the waiting thread, never in a signal handler.
      on_signal(signal_number == SIGHUP ? ControlSignal::kReload : ControlSignal::kEnd);
    }
  }).detach();
}

void RaiseControlSignal(ControlSignal signal) {
  ::kill(::getpid(), signal == ControlSignal::kReload ? SIGHUP : SIGTERM);
}

}  // namespace zemb::platform
