#include "zemb/app/window/thread_server.h"

#include <exception>
#include <utility>

#include "zemb/core/event_log.h"
#include "zemb/platform/thread.h"

namespace zemb {

TThreadServer::TThreadServer(Routine routine, std::shared_ptr<std::atomic<bool>> ended) {
  started_ = platform::StartDetachedThread(
      [routine = std::move(routine), ended]() {
        // Whatever ends the routine ends the server, and the window then
        // closes instead of staying open without one.
        try {
          routine();
        } catch (const std::exception& e) {
          GravaLog("%s", e.what());
        } catch (...) {
        }
        ended->store(true);
      },
      0);
  if (!started_) {
    GravaLog("%s", "*** Erro ao criar Thread !");
    ended->store(true);
  }
}

}  // namespace zemb
