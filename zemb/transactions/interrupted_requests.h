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
//  * claimed, acknowledged (the host may have it; never sent again): a
//    negative answer in its transaction's response layout, 009 = "85" and
//    030 = kOutcomeUnknown, logged ("*** Pedido interrompido: %s" with the
//    request file, then the message) unless its response is already there.
//    A claim alone written in this boot by this version (a kill: its
//    acknowledgement, noted before its status file and the host, was never
//    written) is given back to be claimed again, never sent. Any other
//    claim alone is read again from its request file (under its ".ENV"
//    name when the claiming rename was lost: then claimed now); a
//    status-only request gets its status; one whose file cannot be read is
//    answered as interrupted all the same, with what could be read, under
//    the number of its file's name when its field 001 could not be read;
//  * answered: its response from the journal; being placed: the same when
//    what is left of it is cut short, still under "<n>.tmp", or nothing
//    while its renaming was not yet noted;
//  * a status file cut short, or left under "<n>.tmp", is written again.
// An answer file that is gone after the note that it was in place (its
// status, for an acknowledged request; its response, for a placed one) was
// taken away by the point of sale when its record was written in this boot
// of the system (the server was killed); when it was written in another
// boot, or in none known, a power cut may have lost its name: it is
// written again from the journal.
// Files are found by their names and told by their bytes. A response that
// cannot be written yet goes to the AnswerBacklog. The request files are
// then swept like any answered request's.
void RecoverInterruptedRequests(RequestJournal& journal, ServerConfig& config);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_INTERRUPTED_REQUESTS_H_
