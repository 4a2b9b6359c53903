#ifndef ZEMB_TRANSACTIONS_REQUEST_READER_H_
#define ZEMB_TRANSACTIONS_REQUEST_READER_H_

#include "zemb/platform/files.h"
#include "zemb/model/field_map.h"

namespace zemb {

// Fills `map` (its entries are cleared first) from a request stream and closes
// the stream. Returns true when more than 3 lines were accepted.
//
// Lines are read in pieces of at most 259 characters; a longer line's rest is
// read as the next line. A line starting with '#' is a comment. Every other
// line is scanned as "%03d-%03d = %s" and accepted when all three parts were
// read, or when the field is 999 (empty value). Reading stops after field 999
// or at 255 entries. On the way the reader picks out:
//   field 000 as first accepted line -> command_word, stored whole: a value of
//     more than FieldMap::kCommandWordMax characters thus matches no command
//     word;
//   field 001 -> request_number (kept when the value does not start with a
//     number);
//   field 011 -> transaction_code and catalogue_row;
//   field 383 -> establishment_index.
// Fields 011 and 383 take the leading decimal integer (0 when none), held to
// the 32-bit range.
bool ReadRequest(FieldMap& map, platform::UniqueFile stream);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_REQUEST_READER_H_
