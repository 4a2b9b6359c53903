#ifndef ZEMB_PLATFORM_CONTROL_SIGNALS_H_
#define ZEMB_PLATFORM_CONTROL_SIGNALS_H_

#include <functional>

namespace zemb::platform {

// What a signal from an operator or the service manager asks for.
enum class ControlSignal {
  kEnd,     // SIGINT, SIGTERM
  kReload,  // SIGHUP
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, which every
// thread started after it inherits (call it before starting any), and starts
// a detached thread that takes them one at a time and calls `on_signal` for
// each. `on_signal` runs in that thread, not in a signal handler.
void HandleControlSignals(std::function<void(ControlSignal)> on_signal);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_CONTROL_SIGNALS_H_
