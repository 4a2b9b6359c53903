#ifndef ZEMB_TRANSACTIONS_REQUEST_READER_H_
#define ZEMB_TRANSACTIONS_REQUEST_READER_H_

#include <string>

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
// A read error ends the reading: false, whatever was accepted before it,
// with the system's code of the failure in `*read_error` (when given; 0
// when the stream read to its end, or to field 999).
bool ReadRequest(FieldMap& map, platform::UniqueFile stream, int* read_error = nullptr);

// Whether `map` holds field 001 read as a number (its request number).
bool HasRequestNumber(const FieldMap& map);

// The digits of a claimed request file's name ("<digits>.log") as a
// number: a point of sale names each request file after the request number
// inside it. False when the name holds anything else before its extension.
bool NumberOfClaimedName(const std::string& path, long long& number);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_REQUEST_READER_H_
