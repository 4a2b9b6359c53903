#include "zemb/platform/control_signals.h"

#include <windows.h>

#include <mutex>
#include <utility>

namespace zemb::platform {
namespace {

std::mutex handler_lock;
std::function<void(ControlSignal)>* handler = nullptr;

// Runs on a thread of the system's for each console event. Ctrl+C, Ctrl+Break,
// closing the console, logging off and shutting down all end the program.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  std::lock_guard<std::mutex> guard(handler_lock);
  if (handler == nullptr) return FALSE;
  (*handler)(ControlSignal::kEnd);
  return TRUE;
}

}  // namespace

void HandleControlSignals(std::function<void(ControlSignal)> on_signal) {
  {
    std::lock_guard<std::mutex> guard(handler_lock);
    static std::function<void(ControlSignal)> installed;
    installed = std::move(on_signal);
    handler = &installed;
  }
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RaiseControlSignal(ControlSignal signal) {
  std::lock_guard<std::mutex> guard(handler_lock);
  if (handler != nullptr) (*handler)(signal);
}

}  // namespace zemb::platform
