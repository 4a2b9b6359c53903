#include "zemb/app/server_thread.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/claimed_request.h"
#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/input_scan.h"
#include "zemb/core/server_config.h"
#include "zemb/core/worker_slot.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/thread.h"
#include "zemb/transactions/transaction_worker.h"

namespace zemb {
namespace {

// Claims one request (if any) and hands it to a new worker thread. True
// when a request was claimed.
bool ClaimAndStart(const std::shared_ptr<ServerConfig>& config, InputScanner& scanner,
                   const ServerOptions& options) {
  std::string path;
  if (!scanner.ScanInput(*config, path)) return false;
  InFlightRequest claim = InFlightRequest::Adopt(path);
  if (options.after_claim) options.after_claim(path);

  // Given up (logged) when it is not a regular file or cannot be opened.
  platform::UniqueFile stream = OpenClaimedRequest(path);
  if (!stream) return true;

  // The worker shares the settings: they outlive this thread if need be.
  auto slot = std::make_shared<std::unique_ptr<WorkerSlot>>(
      std::make_unique<WorkerSlot>(std::move(stream), *config, std::move(claim)));
  bool started = platform::StartDetachedThread(
      [slot, config] { TransactionWorker(std::move(*slot)); }, platform::kWorkerStackSize);
  if (!started) throw Err("*** Erro ao criar Thread !");
  return true;
}

// One pass of the main loop: the settings when a look is due, one claim,
// and, only when nothing was claimed, the wait for the next pass.
void ServeOnePass(const std::shared_ptr<ServerConfig>& config, InputScanner& scanner,
                  const ServerOptions& options) {
  ReloadIfChanged(*config);
  if (!ClaimAndStart(config, scanner, options)) scanner.WaitForChange();
}

}  // namespace

void ServerMain() { ServerMain(ServerOptions()); }

void ServerMain(const ServerOptions& options) {
  platform::Sleep(options.start_delay_ms);
  try {
    CheckCatalogue();
    auto config = std::make_shared<ServerConfig>(options.settings_path);
    GravaLog("%s", kServerTitle);
    InputScanner scanner(options.ticks, options.wait);
    while (!(options.stop && options.stop->load())) ServeOnePass(config, scanner, options);
  } catch (const Err& e) {
    GravaLog("%s", e.what());
    platform::Sleep(options.fatal_delay_ms);
  } catch (const std::exception& e) {
    // Not a server-level failure by design (e.g. memory exhaustion): end the
    // server the same way rather than leave it silently dead.
    GravaLog("*** %s", e.what());
    platform::Sleep(options.fatal_delay_ms);
  }
}

}  // namespace zemb
