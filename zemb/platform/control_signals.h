#ifndef ZEMB_PLATFORM_CONTROL_SIGNALS_H_
#define ZEMB_PLATFORM_CONTROL_SIGNALS_H_

#include <functional>

namespace zemb::platform {

// What a signal from an operator or the service manager asks for.
enum class ControlSignal {
  kEnd,     // SIGINT, SIGTERM; Windows: Ctrl+C, Ctrl+Break, the service's STOP
  kReload,  // SIGHUP; Windows: the service's PARAMCHANGE
};

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread, which every
// thread started after it inherits (call it before starting any), and starts
// a detached thread that takes them one at a time and calls `on_signal` for
// each. `on_signal` runs in that thread, not in a signal handler.
// On Windows the console's control events (Ctrl+C, Ctrl+Break, closing)
// are taken instead, on a thread the system starts for each.
void HandleControlSignals(std::function<void(ControlSignal)> on_signal);

// Hands `signal` to the handler as if the system had sent it (Linux: the
// signal is sent to the process; Windows: the service's controls).
void RaiseControlSignal(ControlSignal signal);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_CONTROL_SIGNALS_H_
