#include "zemb/app/server_thread.h"

#include <exception>
#include <memory>
#include <new>
#include <mutex>
#include <vector>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/claimed_request.h"
#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/input_scan.h"
#include "zemb/core/request_journal.h"
#include "zemb/core/server_config.h"
#include "zemb/core/worker_slot.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/thread.h"
#include "zemb/transactions/answer_backlog.h"
#include "zemb/transactions/interrupted_requests.h"
#include "zemb/transactions/transaction_worker.h"

namespace zemb {
namespace {

// Claims one request (if any) and hands it to a new worker thread. True
// when a request was claimed.
bool ClaimAndStart(const std::shared_ptr<ServerConfig>& config, InputScanner& scanner,
                   RequestJournal* journal, const ServerOptions& options) {
  std::string path;
  if (!scanner.ScanInput(*config, path)) return false;
  InFlightRequest claim = InFlightRequest::Adopt(path);
  if (options.after_claim) options.after_claim(path);

  // Given up (logged) when it is not a regular file or cannot be opened.
  platform::UniqueFile stream = OpenClaimedRequest(path);
  if (!stream) {
    if (journal) journal->Finish(scanner.claimed_journal_id());
    return true;
  }

  // The worker shares the settings: they outlive this thread if need be.
  auto slot = std::make_shared<std::unique_ptr<WorkerSlot>>(
      std::make_unique<WorkerSlot>(std::move(stream), config, std::move(claim)));
  (*slot)->journal = journal;
  (*slot)->journal_id = scanner.claimed_journal_id();
  bool started = platform::StartDetachedThread([slot] { TransactionWorker(std::move(*slot)); },
                                               platform::kWorkerStackSize);
  if (!started) throw Err("*** Erro ao criar Thread !");
  return true;
}

// One pass of the main loop: the settings when a look is due, one claim,
// and, only when nothing was claimed, the wait for the next pass.
void ServeOnePass(const std::shared_ptr<ServerConfig>& config, InputScanner& scanner,
                  RequestJournal* journal, const ServerOptions& options) {
  ReloadIfChanged(*config);
  AnswerBacklog::RetryDue(*config);
  if (!ClaimAndStart(config, scanner, journal, options)) scanner.WaitForChange();
}

// Workers and the answer backlog may use a journal after this thread ended,
// even while the process exits: the list is never destroyed.
void KeepForTheProcess(std::shared_ptr<RequestJournal> journal) {
  using Journals = std::vector<std::shared_ptr<RequestJournal>>;
  static std::mutex lock;
  alignas(Journals) static unsigned char storage[sizeof(Journals)];
  static Journals* const journals = ::new (storage) Journals();
  std::lock_guard<std::mutex> guard(lock);
  journals->push_back(std::move(journal));
}

}  // namespace

bool ServerMain() { return ServerMain(ServerOptions()); }

bool ServerMain(const ServerOptions& options) {
  platform::Sleep(options.start_delay_ms);
  try {
    CheckCatalogue();
    auto config = std::make_shared<ServerConfig>(options.settings_path);
    GravaLog("%s", kServerTitle);
    InputScanner scanner(options.ticks, options.wait);
    // Requests a stop interrupted are answered before anything is claimed.
    // The journal lives as long as the process: workers may outlive this
    // thread.
    std::shared_ptr<RequestJournal> journal = RequestJournal::OpenBeside(options.settings_path);
    if (!journal) throw Err("\n*** Erro ao abrir o di\xE1rio de pedidos!");
    KeepForTheProcess(journal);
    ReloadIfChanged(*config);
    RecoverInterruptedRequests(*journal, *config);
    scanner.SetJournal(journal.get());
    bool serving = false;
    while (!(options.stop && options.stop->load())) {
      ServeOnePass(config, scanner, journal.get(), options);
      if (!serving && options.on_serving) options.on_serving();
      serving = true;
    }
    return true;
  } catch (const Err& e) {
    GravaLog("%s", e.what());
  } catch (const std::exception& e) {
    // Not a server-level failure by design (e.g. memory exhaustion): end the
    // server the same way rather than leave it silently dead.
    GravaLog("*** %s", e.what());
  }
  platform::Sleep(options.fatal_delay_ms);
  return false;
}

}  // namespace zemb
