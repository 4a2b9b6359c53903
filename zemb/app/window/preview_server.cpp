/*
 * Logs a short run of sample server lines, then blocks for ever.
 */
#include "zemb/app/window/preview_server.h"

#include "zemb/app/server_thread.h"
#include "zemb/core/event_log.h"
#include "zemb/platform/clock.h"

namespace zemb {

void PreviewServer() {
  GravaLog("%s", kServerTitle);
  GravaLog(" Arquivo %s encontrado", "000123.ENV");
  GravaLog(" %s renomeado como %s", "entrada/000123.ENV", "entrada/000123.log");
  GravaLog(" %s", "02 *ZEMB* Erro na comunica\xE7\xE3o(Recebimento)");
  GravaLog(" Arquivo %s encontrado", "000124.ENV");
  // Sleeps in 60000 ms steps and never returns, so a thread running it never sets an ended flag.
  for (;;) platform::Sleep(60000);
}

}  // namespace zemb
