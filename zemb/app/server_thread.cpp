#include "zemb/app/server_thread.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <mutex>
#include <vector>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/claimed_request.h"
#include "zemb/core/diagnostics.h"
#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/in_flight_bound.h"
#include "zemb/core/input_scan.h"
#include "zemb/core/request_journal.h"
#include "zemb/core/requests_in_flight.h"
#include "zemb/core/server_config.h"
#include "zemb/core/server_counters.h"
#include "zemb/core/system_events.h"
#include "zemb/core/worker_gate.h"
#include "zemb/core/worker_slot.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/command_line.h"
#include "zemb/platform/cp1252.h"
#include "zemb/platform/directory_search.h"
#include "zemb/platform/files.h"
#include "zemb/platform/process_limits.h"
#include "zemb/platform/thread.h"
#include "zemb/transactions/answer_backlog.h"
#include "zemb/transactions/answer_room.h"
#include "zemb/transactions/interrupted_requests.h"
#include "zemb/transactions/output_room.h"
#include "zemb/transactions/transaction_worker.h"
#include "zemb/platform/never_destroyed.h"

namespace zemb {
namespace {

// The main loop's state: the settings, the input scan, the journal and the
// places for workers (WorkerGate). One pass at a time (Pass), on the server
// thread.
class ServingLoop {
 public:
  ServingLoop(std::shared_ptr<ServerConfig> config, InputScanner& scanner, RequestJournal* journal,
              const ServerOptions& options, const platform::ProcessLimits& limits)
      : config_(std::move(config)),
        scanner_(scanner),
        journal_(journal),
        options_(options),
        limits_(limits),
        gate_(std::make_shared<WorkerGate>(InFlightBound::kDefault)) {}

  // One pass: the settings when a look is due, the answers kept for later,
  // then one claim when a place is free; the wait for the next pass when
  // nothing was claimed.
  void Pass() {
    ReloadIfChanged(*config_);
    FollowBound();
    AnswerBacklog::RetryDue(*config_);
    CatchUpJournal();
    if (pending_) {
      // A claimed request whose thread could not start: nothing new is
      // claimed before it has one.
      if (!StartPending()) gate_->WaitForLeave(InputScanner::kIdlePauseMs);
      return;
    }
    // New claims only while the output directory keeps room for the
    // answers of every request in flight and the reserve; those claimed
    // ahead were counted when they were claimed.
    const int64_t room = scanner_.ready() > 0 ? kNoRoomLimit : RoomForClaims();
    // While answers wait for room in the output directory, or it has none,
    // nothing is claimed for it: the room that comes back is theirs first.
    if (AnswerBacklog::HoldsClaims(config_->OutputDir())) {
      // Those claimed ahead wait under their own names, as the others do.
      GiveBackReady();
      if (options_.wait) {
        options_.wait(InputScanner::kIdlePauseMs);
      } else {
        gate_->WaitForLeave(InputScanner::kIdlePauseMs);
      }
      return;
    }
    if (!gate_->TryEnter()) {
      // The events are taken in meanwhile, so that their queue never
      // overflows while every place is taken.
      scanner_.TakeEvents();
      CountWaiting();
      gate_->WaitForPlace(InputScanner::kIdlePauseMs);
      return;
    }
    // The place taken and the free ones, as far as the room goes: claims
    // for these share a flush.
    const int places =
        static_cast<int>(std::min<int64_t>(gate_->bound() - gate_->taken() + 1, room));
    if (places < 1) {
      // The room is held by the answers under way: as at the bound on
      // requests in flight, nothing is said.
      gate_->Leave();
      scanner_.TakeEvents();
      if (options_.wait) {
        options_.wait(InputScanner::kIdlePauseMs);
      } else {
        gate_->WaitForLeave(InputScanner::kIdlePauseMs);
      }
      return;
    }
    if (!ClaimAndStart(places)) {
      ServerCounters::Global().SetWaiting(0);
      gate_->Leave();
      scanner_.WaitForChange();
    }
  }

  // After the loop has stopped: no new claim, the requests in flight
  // finish, then the answers kept for want of room are written as soon as
  // there is room, until `options_.stop_answers_ms` after the stop. Logs
  // the stop with the number of requests that were in flight.
  // The requests claimed ahead with another's flush that no worker has
  // taken go back to their ".ENV" names: when the loop stops (for the next
  // run; else the journal gives them back at the next start), and while
  // nothing is claimed.
  void GiveBackReady() {
    std::string path;
    std::string journal_id;
    while (scanner_.TakeReady(path, journal_id)) {
      // One that cannot go back stays in flight, safe from the sweeps of
      // the workers still running, for the journal to give back.
      if (!ReturnClaimedRequest(path)) continue;
      RequestsInFlight::Remove(path);
      if (journal_) journal_->Finish(journal_id);
    }
  }

  void Drain() {
    const uint32_t stopped = platform::TickCount();
    // A claimed request whose thread never started keeps its claim (safe
    // from the sweeps of the workers still running) but not its place.
    if (pending_) gate_->Leave();
    const int running = gate_->taken();
    GravaLog("*** Encerrando: %d pedido(s) em andamento", running);
    while (!gate_->WaitIdle(InputScanner::kIdlePauseMs)) {
    }
    if (pending_) {
      // Back to its ".ENV" name, for the next run; else the journal gives
      // it back at the next start.
      std::unique_ptr<WorkerSlot>& slot = *pending_;
      if (ReturnClaimedRequest(slot->in_flight.path()) && journal_) {
        journal_->Finish(slot->journal_id);
      }
    }
    const uint32_t spent = platform::TicksSince(stopped);
    AnswerBacklog::Flush(*config_,
                         spent < options_.stop_answers_ms ? options_.stop_answers_ms - spent : 0);
    // The records of the answers placed while it could not be written end.
    if (journal_) journal_->CatchUp();
    GravaLog(
        "*** Servidor encerrado: %d pedido(s) conclu\xED"
        "do(s)",
        running);
    ReportSystemEvent(SystemEvent::kStopped, {std::to_string(running)});
  }

 private:
  // A journal that could not be written is rewritten once it can be, at
  // most once per kCatchUpMs.
  void CatchUpJournal() {
    if (!journal_) return;
    const uint32_t now = OutputRoom::Now();
    if (caught_up_once_ && now - last_catch_up_ < kCatchUpMs) return;
    caught_up_once_ = true;
    last_catch_up_ = now;
    journal_->CatchUp();
  }

  // How many requests the output directory of the settings has room for
  // (ClaimsForRoom); a directory no longer the settings' is no longer
  // waited for.
  int64_t RoomForClaims() {
    std::shared_ptr<const Settings> settings = config_->Current();
    if (!settings) return kNoRoomLimit;
    if (settings->output_dir != room_dir_) {
      if (!room_dir_.empty()) OutputRoom::ForgetLow(room_dir_);
      room_dir_ = settings->output_dir;
    }
    return ClaimsForRoom(settings->output_dir, settings->name_width,
                         static_cast<uint64_t>(settings->output_reserve_kb) * 1024,
                         RequestsInFlight::Count(), kNoRoomLimit, scanner_.waiting());
  }

  // The bound in force: the setting, lowered to what the process's limits
  // allow; logged when it changes.
  void FollowBound() {
    const InFlightBound bound = BoundInFlight(config_->MaxInFlight(), limits_);
    if (bound.bound == bound_) return;
    bound_ = bound.bound;
    gate_->SetBound(bound.bound);
    ServerCounters::Global().SetBound(bound.bound);
    if (bound.lowered_by.empty()) {
      GravaLog("Pedidos em andamento: at\xE9 %d", bound.bound);
    } else {
      GravaLog("Pedidos em andamento: at\xE9 %d (MaxPedidos = %d, reduzido pelo limite de %s)",
               bound.bound, config_->MaxInFlight(),
               bound.lowered_by == "tasks" ? "tarefas" : "arquivos abertos");
    }
  }

  // While every place is taken: the request files waiting in the input
  // directory, as the scan knows them where its events tell every change,
  // else counted at most once a second (and back to 0 once a pass finds
  // nothing to claim).
  void CountWaiting() {
    if (scanner_.complete()) {
      ServerCounters::Global().SetWaiting(static_cast<int64_t>(scanner_.waiting()));
      return;
    }
    const uint32_t now = platform::TickCount();
    if (counted_once_ && now - last_count_ < kWaitingCountMs) return;
    counted_once_ = true;
    last_count_ = now;
    platform::DirectorySearch search(config_->InputMask());
    int64_t waiting = 0;
    std::string name;
    while (search.Next(name)) ++waiting;
    ServerCounters::Global().SetWaiting(waiting);
  }

  // Claims one request (if any) and hands it to a new worker thread, on the
  // place the caller took. True when a request was claimed (the place is
  // then its own).
  bool ClaimAndStart(int places) {
    // The settings the scan claims under (only this thread reloads), kept
    // by the request to the end.
    std::shared_ptr<const Settings> settings = config_->Current();
    std::string path;
    if (!scanner_.ScanInput(*config_, path, places)) return false;
    InFlightRequest claim = InFlightRequest::Adopt(path);
    if (options_.after_claim) options_.after_claim(path);

    // Given up (logged) when it is not a regular file or cannot be opened;
    // given back when only a descriptor was missing.
    bool out_of_descriptors = false;
    platform::UniqueFile stream = OpenClaimedRequest(path, &out_of_descriptors);
    if (!stream) {
      if (out_of_descriptors) {
        AnswerBacklog::GiveBack(path, journal_, scanner_.claimed_journal_id(), std::move(claim));
      } else if (journal_) {
        journal_->Finish(scanner_.claimed_journal_id());
      }
      gate_->Leave();
      return true;
    }

    pending_ = std::make_shared<std::unique_ptr<WorkerSlot>>(
        std::make_unique<WorkerSlot>(std::move(stream), std::move(settings), std::move(claim)));
    (*pending_)->journal = journal_;
    (*pending_)->journal_id = scanner_.claimed_journal_id();
    StartPending();
    return true;
  }

  // Starts the worker of the pending request. A thread that cannot start
  // is no failure of the server: the request keeps its claim and its place
  // and is started on a later pass (said once until a start succeeds).
  bool StartPending() {
    std::shared_ptr<std::unique_ptr<WorkerSlot>> slot = pending_;
    std::shared_ptr<WorkerGate> gate = gate_;
    const bool started = platform::StartDetachedThread(
        [slot, gate] {
          TransactionWorker(std::move(*slot));
          gate->Leave();
        },
        platform::kWorkerStackSize);
    if (started) {
      pending_.reset();
      start_failed_ = false;
      return true;
    }
    if (!start_failed_) {
      start_failed_ = true;
      GravaLog("*** Erro ao criar Thread ! %s aguarda", (*slot)->in_flight.path().c_str());
    }
    return false;
  }

  static constexpr uint32_t kWaitingCountMs = 1000;
  static constexpr int64_t kNoRoomLimit = InputScanner::kMaxClaimsPerFlush;
  static constexpr uint32_t kCatchUpMs = 1000;

  std::shared_ptr<ServerConfig> config_;
  InputScanner& scanner_;
  RequestJournal* journal_;
  const ServerOptions& options_;
  const platform::ProcessLimits limits_;
  // Shared with the workers, which may outlive this loop.
  std::shared_ptr<WorkerGate> gate_;
  int bound_ = 0;
  std::shared_ptr<std::unique_ptr<WorkerSlot>> pending_;
  bool start_failed_ = false;
  std::string room_dir_;  // the output directory whose room was last asked
  bool counted_once_ = false;
  uint32_t last_count_ = 0;
  bool caught_up_once_ = false;
  uint32_t last_catch_up_ = 0;
};

// Workers and the answer backlog may use a journal after this thread ended,
// even while the process exits: the list is never destroyed.
void KeepForTheProcess(std::shared_ptr<RequestJournal> journal) {
  using Journals = std::vector<std::shared_ptr<RequestJournal>>;
  static std::mutex lock;
  static platform::NeverDestroyed<Journals> journals;
  std::lock_guard<std::mutex> guard(lock);
  journals.get().push_back(std::move(journal));
}

// A log line (Windows-1252) on standard error too, without the line feeds
// that open it in the daily log.
void DiagnoseLine(const std::string& text) {
  const size_t start = text.find_first_not_of('\n');
  Diagnose("%s", platform::Cp1252ToUtf8(start == std::string::npos ? text : text.substr(start))
                     .c_str());
}

// A server-level failure for the system's event log and standard error:
// its text without the line feeds that open it in the daily log.
void ReportFailure(const std::string& text) {
  const size_t start = text.find_first_not_of('\n');
  ReportSystemEvent(SystemEvent::kServerFailure,
                    {start == std::string::npos ? text : text.substr(start)});
  DiagnoseLine(text);
}

// zembd --drain, after the start-up recovery: the answers kept for want of
// room, then the journal removed when nothing is left in it.
bool DrainJournal(RequestJournal& journal, ServerConfig& config, const ServerOptions& options) {
  AnswerBacklog::Flush(config, options.stop_answers_ms);
  journal.CatchUp();
  std::string why;
  if (AnswerBacklog::size() == 0 && journal.Discard(why)) {
    GravaLog("Di\xE1rio de pedidos esvaziado e removido: %s", journal.path().c_str());
    return true;
  }
  if (why.empty()) why = std::to_string(AnswerBacklog::size()) + " resposta(s) pendente(s)";
  const std::string line = "*** Di\xE1rio de pedidos n\xE3o removido (" + journal.path() + "): " + why;
  GravaLog("%s", line.c_str());
  DiagnoseLine(line);
  return false;
}

}  // namespace

bool ServerMain() { return ServerMain(ServerOptions()); }

bool ServerMain(const ServerOptions& options) {
  platform::Sleep(options.start_delay_ms);
  // As many descriptors as the system lets the process have; the bound on
  // requests in flight follows from what it then has.
  platform::RaiseDescriptorLimit();
  const platform::ProcessLimits limits = platform::CurrentProcessLimits();
  try {
    CheckCatalogue();
    auto config = std::make_shared<ServerConfig>(options.settings_path);
    GravaLog("%s", kServerTitle);
    InputScanner scanner(options.ticks, options.wait);
    OutputRoom::UseTicks(options.ticks);
    // The settings first: what follows is said in their daily log.
    ReloadIfChanged(*config);
    if (!options.refusal.empty()) throw Err(options.refusal.c_str());
    // Requests a stop interrupted are answered before anything is claimed.
    // The journal lives as long as the process: workers may outlive this
    // thread.
    std::string refusal;
    std::shared_ptr<RequestJournal> journal =
        RequestJournal::OpenBeside(options.settings_path, RequestJournal::kCompactBytes,
                                   std::nullopt, &refusal);
    if (!journal) {
      DiagnoseLine(refusal);
      throw Err("\n*** Erro ao abrir o di\xE1rio de pedidos!");
    }
    KeepForTheProcess(journal);
    RecoverInterruptedRequests(*journal, *config);
    if (options.drain_only) return DrainJournal(*journal, *config, options);
    scanner.SetJournal(journal.get());
    ServingLoop loop(config, scanner, journal.get(), options, limits);
    bool serving = false;
    while (!(options.stop && options.stop->load())) {
      loop.Pass();
      if (!serving) {
        ReportSystemEvent(SystemEvent::kStarted,
                          {std::string(platform::Version()), platform::CurrentDirectory()});
        if (options.on_serving) options.on_serving();
      }
      serving = true;
    }
    loop.GiveBackReady();
    if (options.drain_on_stop) loop.Drain();
    return true;
  } catch (const Err& e) {
    GravaLog("%s", e.what());
    ReportFailure(e.what());
  } catch (const std::exception& e) {
    // Not a server-level failure by design (e.g. memory exhaustion): end the
    // server the same way rather than leave it silently dead.
    GravaLog("*** %s", e.what());
    ReportFailure(std::string("*** ") + e.what());
  }
  platform::Sleep(options.fatal_delay_ms);
  return false;
}

}  // namespace zemb
