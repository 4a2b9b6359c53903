#include "zemb/transactions/transaction_worker.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/errors.h"
#include "zemb/core/claimed_request.h"
#include "zemb/core/event_log.h"
#include "zemb/core/file_error_text.h"
#include "zemb/core/housekeeping.h"
#include "zemb/core/input_scan.h"
#include "zemb/core/server_config.h"
#include "zemb/integrity/establishment_file.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/last_error.h"
#include "zemb/core/request_journal.h"
#include "zemb/transactions/answer_backlog.h"
#include "zemb/transactions/answer_outcome.h"
#include "zemb/transactions/answer_writer.h"
#include "zemb/transactions/host_exchange.h"
#include "zemb/transactions/interrupted_requests.h"
#include "zemb/transactions/negative_answer.h"
#include "zemb/transactions/request_reader.h"
#include "zemb/transactions/response_placement.h"

namespace zemb {
namespace {

constexpr int kMaxEstablishmentIndex = 9;
constexpr char kInternalError[] = "*ZEMB* Erro interno";

// Steps that may fail for this request alone; each failure raises Erro.
// `cause` follows the steps, for the counters.
void CheckAndExchange(FieldMap& map, const Settings& settings, NegativeCause& cause,
                      bool& at_host) {
  if (map.catalogue_row < 0) {
    throw Erro::Format("*ZEMB* Campo [%03d-%03d = %02d] invalido", 11, 0, map.transaction_code);
  }
  if (map.establishment_index < 0 || map.establishment_index > kMaxEstablishmentIndex) {
    throw Erro::Format("*ZEMB* Campo [%03d-%03d = %02d] invalido", 383, 0, map.establishment_index);
  }
  const TransactionDef& row = TransactionCatalogue[map.catalogue_row];
  cause = NegativeCause::kEstablishment;
  const std::string path = settings.ParamFilePath(row.param_group, map.establishment_index);
  CheckEstablishmentFile(path, map);
  at_host = true;
  HostExchange(map, settings.Addresses(row.address_group), settings.tout_cnf, settings.tout_cnx,
               settings.name_width);
}

// CheckAndExchange, tried again while it fails for want of descriptors only
// (nothing reached the host then): after 1 s, doubling up to 10 s. The
// first wait is logged.
void CheckAndExchangeWhenPossible(FieldMap& map, const Settings& settings, NegativeCause& cause,
                                  bool& at_host, const std::string& request_path) {
  uint32_t delay = AnswerBacklog::kFirstDelayMs;
  for (bool first = true;; first = false) {
    FieldMap attempt = map;
    try {
      CheckAndExchange(attempt, settings, cause, at_host);
      map = std::move(attempt);
      return;
    } catch (const DescriptorsExhausted& e) {
      if (first) GravaLog("*** Pedido %s aguarda: %s", request_path.c_str(), e.what());
      at_host = false;
      platform::Sleep(delay);
      delay = std::min(delay * 2, AnswerBacklog::kLongestDelayMs);
    } catch (...) {
      map = std::move(attempt);  // the negative answer repeats what it held
      throw;
    }
  }
}

static_assert(kRereadIntervalMs == InputScanner::kRetryIntervalMs &&
              kRereadLimitMs == InputScanner::kMaxTries * InputScanner::kRetryIntervalMs);

// A read failure's cause in the log's and the negative answer's words.
std::string ReadErrorText(int error) {
  if (platform::KindOf(error) == platform::ErrorKind::kNotFound) return "arquivo n\xE3o existe";
  return FileErrorText(error);
}

// Reads the claimed request into `map`; true when it can be answered. A
// read error (a request too short to answer is no error) is logged once,
// and the file is opened and read again at the slot's pace until it reads,
// said once, or the limit passes: `read_error` then holds the last cause,
// and `map` what the fullest reading accepted.
bool ReadClaimed(FieldMap& map, WorkerSlot& slot, int& read_error) {
  const std::string& path = slot.in_flight.path();
  bool read = ReadRequest(map, std::move(slot.request), &read_error);
  if (read_error == 0) return read;
  GravaLog("*** Erro ao ler %s: %s", path.c_str(), ReadErrorText(read_error).c_str());
  const uint32_t since = platform::TickCount();
  while (platform::TicksSince(since) < slot.reread_limit_ms) {
    platform::Sleep(slot.reread_interval_ms);
    int open_error = 0;
    platform::UniqueFile stream = OpenClaimedRequest(path, nullptr, &open_error);
    if (!stream) {
      // Something other than a file put in its place is logged and removed.
      read_error = open_error != 0 ? open_error : platform::CodeOf(platform::ErrorKind::kNotFound);
      continue;
    }
    FieldMap again;
    read = ReadRequest(again, std::move(stream), &read_error);
    if (read_error == 0) {
      GravaLog("Leitura retomada: %s", path.c_str());
      map = std::move(again);
      return read;
    }
    if (again.count() > map.count()) map = std::move(again);
  }
  return false;
}

}  // namespace

void TransactionWorker(std::unique_ptr<WorkerSlot> slot) {
  // The settings the request was claimed under, to the end: its status
  // and its answer go to their output directory, its request to their hosts.
  const Settings& settings = *slot->settings;
  RequestJournal* journal = slot->journal;
  const std::string request_path = slot->in_flight.path();
  // Set when the request, its claim and its journal record went to the
  // backlog, which finishes them once its answer is written.
  bool handed_over = false;
  try {
    FieldMap map;
    int read_error = 0;
    const bool read = ReadClaimed(map, *slot, read_error);
    // Unreadable for good: answered negatively, under the number its file
    // is named after when its field 001 could not be read.
    long long named_number = 0;
    const bool unreadable = read_error != 0 && (HasRequestNumber(map) ||
                                                NumberOfClaimedName(request_path, named_number));
    if (read_error != 0 && !HasRequestNumber(map)) map.request_number = named_number;
    if (!read && !unreadable) {
      // Too little to answer, even negatively: given up, and said so.
      GravaLog("*** Pedido %s ignorado: %d linhas v\xE1lidas", request_path.c_str(), map.count());
    } else {
      const int width = settings.name_width;
      JournalRecord record = AcknowledgedRecord(map, request_path, width);
      // The claim's record, flushed before the claiming rename, stands for
      // the request until its answer files are on the device: a crash at any
      // point answers it once (the host may have had it) and never gives it
      // back. What it asked, and which file becomes its status, is noted
      // without a flush: the request file tells as much.
      PlacementHooks hooks;
      if (journal && !IsStatusOnly(map)) {
        // The note goes before the status, which lets the request reach
        // the host: a claim alone after a kill thus tells that the request
        // was never sent. A note that cannot be written abandons the
        // status, and the request is given back.
        hooks.before_rename = [&](const std::string& temporary) {
          return journal->Note(slot->journal_id, PlacingRecord(record, temporary));
        };
        hooks.rename_failed = [&] {
          JournalRecord claimed;
          claimed.request_path = request_path;
          journal->Note(slot->journal_id, claimed);
        };
      }
      // The status of a request that goes on to the host has its name
      // flushed with its response's (one flush of the directory after the
      // response's renaming); a status-only request's status is its whole
      // answer, on the device before its record ends.
      const AnswerFlush status_flush =
          journal && !IsStatusOnly(map) ? AnswerFlush::kLater : AnswerFlush::kAll;
      if (!PutStatus(map, settings.output_dir, width, &hooks, status_flush)) {
        // Not acknowledged, so never sent: it comes back and is claimed again.
        AnswerBacklog::GiveBack(request_path, journal, slot->journal_id,
                                std::move(slot->in_flight));
        handed_over = true;
      } else {
        AnswerBacklog::StatusWritten(request_path);
        if (!IsStatusOnly(map)) {
          std::optional<NegativeCause> negative;
          NegativeCause cause = NegativeCause::kValidation;
          bool at_host = false;
          try {
            if (unreadable) {
              cause = NegativeCause::kOther;
              throw Erro::Format("*ZEMB* Erro ao ler o pedido: %s",
                                 ReadErrorText(read_error).c_str());
            }
            CheckAndExchangeWhenPossible(map, settings, cause, at_host, request_path);
          } catch (const Erro& e) {
            negative = at_host ? CauseOfHostExchangeFailure(e.what()) : cause;
            BuildNegativeAnswer(map, e.what(), width);
          } catch (const std::exception&) {
            // Anything else (memory exhaustion) still gets its negative answer.
            negative = NegativeCause::kOther;
            BuildNegativeAnswer(map, kInternalError, width);
          }
          // Counted once decided, also when the backlog writes it later.
          CountAnswer(map, negative, slot->in_flight.claim_tick());
          record.response = ResponseText(map);
          handed_over = !AnswerBacklog::PlaceOrKeepResponse(
              std::move(record), settings.output_dir, journal, slot->journal_id, slot->in_flight);
        }
      }
    }
  } catch (const std::exception& e) {
    GravaLog("*** %s: %s", kInternalError, e.what());
  }
  if (!handed_over) {
    if (journal) journal->Finish(slot->journal_id);
    slot->in_flight.Release();
  }
  SweepAfterRequest(request_path, settings.input_dir, settings.sweep_mask, settings.name_width);
}

}  // namespace zemb
