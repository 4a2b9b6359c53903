#ifndef ZEMB_TRANSACTIONS_RESPONSE_PLACEMENT_H_
#define ZEMB_TRANSACTIONS_RESPONSE_PLACEMENT_H_

#include <string>

#include "zemb/core/request_journal.h"
#include "zemb/platform/file_writing.h"

namespace zemb {

// Puts `record.response` in place as the response file of `record`'s request
// in `output_dir`, so that a crash at any point leaves the request answered
// exactly once: before "<n>.tmp" is renamed into place the journal learns
// which file it is (kPlacing); that file still there after a crash means not
// yet placed; once in place, the answer files are flushed before this
// returns, so the caller may end the record. When the journal cannot take that record, the response
// is put in place all the same, flushed (file and directory). On failure the journal is told the
// answer (kAnswered; `record.state` says whether it took it) for a retry. `journal` may be null
// (nothing recorded). True when in place.
bool PlaceResponse(RequestJournal* journal, const std::string& id, JournalRecord& record,
                   const std::string& output_dir, bool retry);

// `record` naming `temporary` as the answer file being renamed into place.
JournalRecord PlacingRecord(JournalRecord record, const std::string& temporary);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_RESPONSE_PLACEMENT_H_
