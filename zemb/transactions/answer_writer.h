#ifndef ZEMB_TRANSACTIONS_ANSWER_WRITER_H_
#define ZEMB_TRANSACTIONS_ANSWER_WRITER_H_

#include <string>

#include "zemb/transactions/field_map.h"

namespace zemb {

// The answer files of one request, named after its request number printed
// "%0*lld" with `width` digits, in the output directory `dir` (which ends
// with "/"). Each is written whole under "<n>.tmp" and then renamed into
// place, so a reader never sees a partly written answer.

// Writes the status file "<n>.sta": always the command word ATV, the request
// number and the terminator, whatever the request held. True when it is in
// place and the request goes on (its command word is not "ATV", in any case).
bool WriteStatus(const FieldMap& map, const std::string& dir, int width);

// Writes the entries in order as the response file "<n>.rsp", one line
// "%03d-%03d = <text>" CR LF each, the text cut to 248 characters (or at a
// zero byte). Entries with a field outside 0 to 999 are left out. True when
// the file is in place.
bool WriteResponse(const FieldMap& map, const std::string& dir, int width);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_ANSWER_WRITER_H_
