#ifndef ZEMB_TRANSACTIONS_INTERRUPTED_REQUESTS_H_
#define ZEMB_TRANSACTIONS_INTERRUPTED_REQUESTS_H_

#include <string>

#include "zemb/core/request_journal.h"
#include "zemb/model/field_map.h"

namespace zemb {

class ServerConfig;

// Field 030 of the answer to a request whose outcome at the host is unknown
// (the server stopped while the host may have had it).
inline constexpr char kOutcomeUnknown[] =
    "*ZEMB* Pedido interrompido, resultado no autorizador desconhecido";

// The journal record of a request whose status file is in place: what a
// negative answer needs of it.
JournalRecord AcknowledgedRecord(const FieldMap& map, const std::string& request_path, int width);

// Start-up, before any claim: answers every request the journal still holds.
//  * acknowledged (the host may have it; never sent again): a negative
//    answer in its transaction's response layout, 009 = "85" and 030 =
//    kOutcomeUnknown, logged ("*** Pedido interrompido: %s" with the
//    request file, then the message) unless its response is already there;
//  * answered: its kept response is written;
//  * only claimed (nothing sent yet): given back to the input directory.
// A response that cannot be written yet goes to the AnswerBacklog. The
// request files are then swept like any answered request's.
void RecoverInterruptedRequests(RequestJournal& journal, ServerConfig& config);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_INTERRUPTED_REQUESTS_H_
