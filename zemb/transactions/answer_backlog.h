#ifndef ZEMB_TRANSACTIONS_ANSWER_BACKLOG_H_
#define ZEMB_TRANSACTIONS_ANSWER_BACKLOG_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "zemb/core/request_journal.h"
#include "zemb/core/requests_in_flight.h"

namespace zemb {

class ServerConfig;

// Requests whose answer could not be written yet, kept until it can be:
//  * a response that could not be put in place is kept (and journaled as
//    answered) and written again on later passes, into the output directory
//    its request was claimed for;
//  * a request whose status file could not be put in place is given back:
//    its "<n>.log" goes back to "<n>.ENV" (never over an existing one), so a
//    later pass claims it again; it was never sent to the host.
// Each entry keeps its request in flight (safe from the sweep) and its
// journal record until it is done. Retries wait 1 s, doubling to 10 s, so
// an output directory that stays full costs no busy loop. A response kept
// for want of room (OutputRoom) waits for its directory instead: the oldest
// of them is tried once per OutputRoom::kProbeMs, and all of them as soon
// as a file could be written there; meanwhile nothing is claimed for that
// directory (HoldsClaims), so that the room coming back goes to them first.
// Process-wide and thread-safe: workers add, the server thread retries.
class AnswerBacklog {
 public:
  static constexpr uint32_t kFirstDelayMs = 1000;
  static constexpr uint32_t kLongestDelayMs = 10000;

  AnswerBacklog() = delete;

  // Puts the response `record.response` of `record`'s request in place in
  // `output_dir` (PlaceResponse), or else keeps it, taking `claim` over, and
  // logs "*** Resposta pendente: %s" with the response path. True when it
  // is in place (`claim` then stays with the caller).
  static bool PlaceOrKeepResponse(JournalRecord record, const std::string& output_dir,
                                  RequestJournal* journal, const std::string& journal_id,
                                  InFlightRequest& claim);

  // Gives the claimed `request_path` back to the input directory, after a
  // wait that grows while the same request keeps failing.
  static void GiveBack(const std::string& request_path, RequestJournal* journal,
                       std::string journal_id, InFlightRequest claim);

  // The status file of `request_path` is in place: its next give-back, if
  // any, waits the first delay again.
  static void StatusWritten(const std::string& request_path);

  // The wait before the next give-back of `request_path`: kFirstDelayMs
  // unless it was given back before and its status file is not in place yet.
  static uint32_t NextGiveBackDelay(const std::string& request_path);

  // Retries every entry that is due: writes kept responses into their
  // output directories and gives requests back; looks at the directories
  // short of room (OutputRoom::DueProbes) and logs their summaries. Called
  // by the server thread once per pass. Returns how many entries are left.
  static size_t RetryDue(ServerConfig& config);

  // Whether a request claimed for `output_dir` would take room that
  // answers kept for it are waiting for, or that it does not have.
  static bool HoldsClaims(const std::string& output_dir);

  // At a stop: gives every request waiting to go back back at once, and
  // writes the kept responses, trying again every OutputRoom::kProbeMs while
  // some wait for room, for at most `limit_ms`. Each response still kept is
  // logged, with its request number and the host's answer code, and stays
  // in the journal (answered) when the journal can take it: the next start
  // writes it. Returns how many are left.
  static size_t Flush(ServerConfig& config, uint32_t limit_ms);

  static size_t size();
};

// Renames the claimed `claimed_path` ("<n>.log") back to the name the
// request came in with ("<n>.ENV"), never over an existing file, and logs
// "*** Pedido devolvido: %s" with that name. False (errno set, nothing
// logged) when it cannot.
bool ReturnClaimedRequest(const std::string& claimed_path);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_ANSWER_BACKLOG_H_
