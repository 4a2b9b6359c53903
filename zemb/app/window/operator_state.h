#ifndef ZEMB_APP_WINDOW_OPERATOR_STATE_H_
#define ZEMB_APP_WINDOW_OPERATOR_STATE_H_

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "zemb/core/server_counters.h"

namespace zemb {

// The tray icon's hint: "ZEMB", then the main counts once a request has been
// claimed ("ZEMB\n4 pedidos: 1 aprovados, 1 negados, 1 com erro, 1 em curso").
std::string TrayHint(const CounterSnapshot& counts);

// A console's hint: the server's counts as TrayHint() gives them, or
// "ZEMB\nServidor parado" while no server holds the directory.
std::string ConsoleTrayHint(bool server_running, const std::optional<CounterSnapshot>& counts);

// What the operator window decides on its events, whatever shows it: when to
// hide into the tray, when to close, what the tray hint says.
//
// Thread-safety: the window's thread only, except the server-ended flag,
// which the server thread sets through its own share.
class OperatorState {
 public:
  // `tray_available`: the desktop has a notification area. Without one the
  // window minimises to the task bar instead of hiding (it could not be
  // brought back).
  explicit OperatorState(bool tray_available);

  bool tray_available() const { return tray_available_; }

  // The flag the server thread sets when its routine returns; the thread
  // keeps its own share, as it is never joined.
  const std::shared_ptr<std::atomic<bool>>& server_ended_flag() const { return server_ended_; }
  bool ServerEnded() const { return server_ended_->load(); }

  // FormCreate: clears the flag; without a tray logs kNoTrayNotice.
  void Start();

  // Timer1's tick: true when the program is to close (the server thread has
  // ended).
  bool CloseOnTimer1() const { return ServerEnded(); }

  // The tray icon's animation tick: true on the first only, when the window
  // minimises itself.
  bool TakeAnimationTick();

  // The window was minimised: true when it is to hide (its task-bar button
  // gone), false when it stays minimised in the task bar.
  bool HideWhenMinimised() const { return tray_available_; }

  // The hint for `counts`; true when it differs from the one last returned,
  // so a view sets its tool tip only on a change.
  bool RefreshHint(const CounterSnapshot& counts, std::string* hint);
  // The same for a console's hint (ConsoleTrayHint).
  bool RefreshConsoleHint(bool server_running, const std::optional<CounterSnapshot>& counts,
                          std::string* hint);

 private:
  bool Refresh(std::string now, std::string* hint);

  const bool tray_available_;
  std::shared_ptr<std::atomic<bool>> server_ended_;
  bool animated_ = false;
  std::string hint_;
};

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_OPERATOR_STATE_H_
