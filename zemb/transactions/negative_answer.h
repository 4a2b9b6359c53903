#ifndef ZEMB_TRANSACTIONS_NEGATIVE_ANSWER_H_
#define ZEMB_TRANSACTIONS_NEGATIVE_ANSWER_H_

#include "zemb/model/field_map.h"

namespace zemb {

// Replaces the entries of `map` by the negative answer for `message` and logs
// the message. Without a catalogue row: 000 "???", 001, 030 message, 999-999.
// With one: 000 the row's command word, 001, then every entry of the row's
// response layout except those of approved answers only (003 the request's
// last field 003 cut to 15 characters, 009 "85", 030 the message, the others
// empty), then 999-999. `width` is the request number's digit count.
void BuildNegativeAnswer(FieldMap& map, const char* message, int width);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_NEGATIVE_ANSWER_H_
