#ifndef ZEMB_CATALOGUE_UNPACK_RESPONSE_H_
#define ZEMB_CATALOGUE_UNPACK_RESPONSE_H_

#include <cstddef>
#include <cstdint>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/model/field_map.h"

namespace zemb {

// True when the response code `code` (0 to 99) approves an answer of the
// transaction `transaction_code`.
bool IsApproved(int code, int32_t transaction_code);

// Replaces the entries of `map` by the fields of the answer record:
// 000 (the row's command word), 001 (the request number, `name_width` digits),
// the response layout's fields that the answer's class admits, in layout
// order with every repetition of a group entry, and 999-999. Returns the new
// number of entries. Throws Erro when the map would exceed 255 entries before
// the end entry; the entries read so far stay.
// Reads only record[0, record_size): layout bytes beyond it read as zero.
int UnpackResponse(FieldMap& map, const uint8_t* record, size_t record_size,
                   const TransactionDef& row, int name_width);

}  // namespace zemb

#endif  // ZEMB_CATALOGUE_UNPACK_RESPONSE_H_
