#ifndef ZEMB_APP_SERVER_THREAD_H_
#define ZEMB_APP_SERVER_THREAD_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "zemb/core/input_scan.h"

namespace zemb {

inline constexpr char kServerTitle[] = "Servidor ZEMB V00.68";

struct ServerOptions {
  std::string settings_path = "./zemb.ini";
  uint32_t start_delay_ms = 2000;   // before anything else
  uint32_t fatal_delay_ms = 10000;  // after a server-level failure is logged
  // Stops the loop (zembd on SIGTERM, tests); without it the server runs
  // until a failure.
  const std::atomic<bool>* stop = nullptr;
  // On a stop, claim nothing more and wait for the requests in flight to
  // finish before returning, then for room for the answers kept for want of
  // it, until `stop_answers_ms` after the stop (zembd's unit gives a stop
  // 120 s); each answer still kept then is logged.
  bool drain_on_stop = false;
  uint32_t stop_answers_ms = 60000;
  // Tests: the clock and the wait of the input scan (InputScanner), and a
  // call between the claim of a request (its ".log" path) and its opening.
  InputScanner::TickSource ticks = nullptr;
  InputScanner::WaitHook wait = nullptr;
  std::function<void(const std::string& claimed_path)> after_claim;
  // Called once, on the server thread, when the first pass has loaded the
  // settings and the server serves (readiness for a service manager).
  std::function<void()> on_serving;
  // When set: why the server does not start (another server serves the
  // working directory), a server-level failure once the settings are
  // loaded, so that the daily log has it.
  std::string refusal;
  // Serves nothing: answers what the journal holds (as at start-up, then
  // the answers kept for want of room, for at most `stop_answers_ms`) and
  // removes the journal (zembd --drain). Returns true once it is gone;
  // false, without the wait of a server-level failure, when it is not.
  bool drain_only = false;
};

// The server's main routine: checks the catalogue, loads the settings,
// answers the requests a crash interrupted (from the request journal), then
// loops claiming request files and starting one worker per file, with at
// most [Limites] MaxPedidos (lowered to what the process's limits allow)
// in flight at once. Returns false after a server-level failure (logged,
// also on standard error, then a 10 s wait), true once `options.stop` is set (after the requests in
// flight have finished, with `options.drain_on_stop`).
bool ServerMain();
bool ServerMain(const ServerOptions& options);

}  // namespace zemb

#endif  // ZEMB_APP_SERVER_THREAD_H_
