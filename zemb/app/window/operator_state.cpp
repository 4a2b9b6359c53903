/*
 * Builds the tray icon's hint from a counter snapshot and keeps the window's small decisions.
 * These are the server-ended flag shared with the server thread, the one animation tick that
 * minimises the window, and the last hint given. The hint is cached so a view updates its tool tip
 * only on a change.
 */
#include "zemb/app/window/operator_state.h"

#include "zemb/app/window/operator_texts.h"
#include "zemb/core/event_log.h"

namespace zemb {

std::string TrayHint(const CounterSnapshot& counts) {
  std::string hint = kTrayHintText;
  // The counts are appended only once a request has been claimed; the "com erro" figure is
  // NegativeTotal(), not any single counter.
  if (counts.claimed > 0) {
    hint += "\n" + std::to_string(counts.claimed) + " pedidos: " + std::to_string(counts.approved) +
            " aprovados, " + std::to_string(counts.declined) + " negados, " +
            std::to_string(counts.NegativeTotal()) + " com erro, " +
            std::to_string(counts.in_flight) + " em curso";
  }
  return hint;
}

std::string ConsoleTrayHint(bool server_running, const std::optional<CounterSnapshot>& counts) {
  // A stopped server's hint ignores any counts still held.
  if (!server_running) return std::string(kTrayHintText) + "\n" + kConsoleStoppedHint;
  return counts ? TrayHint(*counts) : kTrayHintText;
}

OperatorState::OperatorState(bool tray_available)
    : tray_available_(tray_available),
      server_ended_(std::make_shared<std::atomic<bool>>(false)),
      hint_(kTrayHintText) {}

void OperatorState::Start() {
  if (!tray_available_) GravaLog("%s", kNoTrayNotice);
  server_ended_->store(false);
}

bool OperatorState::TakeAnimationTick() {
  // Latch: only the first call returns true.
  if (animated_) return false;
  animated_ = true;
  return true;
}

bool OperatorState::RefreshHint(const CounterSnapshot& counts, std::string* hint) {
  return Refresh(TrayHint(counts), hint);
}

bool OperatorState::RefreshConsoleHint(bool server_running,
                                       const std::optional<CounterSnapshot>& counts,
                                       std::string* hint) {
  return Refresh(ConsoleTrayHint(server_running, counts), hint);
}

// hint_ starts as kTrayHintText, so a first refresh that yields plain "ZEMB" returns false and
// leaves *hint untouched.
bool OperatorState::Refresh(std::string now, std::string* hint) {
  if (now == hint_) return false;
  hint_ = std::move(now);
  *hint = hint_;
  return true;
}

}  // namespace zemb
