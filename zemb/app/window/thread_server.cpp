#include "zemb/app/window/thread_server.h"

#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "zemb/core/event_log.h"

namespace zemb {

TThreadServer::TThreadServer(Routine routine, std::shared_ptr<std::atomic<bool>> ended) {
  try {
    std::thread([routine = std::move(routine), ended]() {
      // Whatever ends the routine ends the server, and the window then
      // closes instead of staying open without one.
      try {
        routine();
      } catch (const std::exception& e) {
        GravaLog("%s", e.what());
      } catch (...) {
      }
      ended->store(true);
    }).detach();
    started_ = true;
  } catch (const std::system_error&) {
    GravaLog("%s", "*** Erro ao criar Thread !");
    ended->store(true);
  }
}

}  // namespace zemb
