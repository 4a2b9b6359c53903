#ifndef ZEMB_CATALOGUE_FIELD_CODEC_H_
#define ZEMB_CATALOGUE_FIELD_CODEC_H_

#include <cstdint>
#include <string>

#include "zemb/catalogue/transaction_catalogue.h"

namespace zemb {

// Writes the request value `value` at `position` as `def.field_type` says.
// Never fails. Writes only position[0 .. def.byte_length - 1] (one byte more
// for kCharAndDigits; kByteValue and kCharacter write one byte); nothing when
// byte_length is not positive, nor for kAbsent, kChequeGroup or unknown types.
// A kSpaceFilled or kNulFilled value longer than byte_length is cut to it.
// REQUIRES: value is NUL-terminated.
void PackValue(uint8_t* position, const char* value, const FieldDef& def);

// The text of the response field at `position`, by `def.field_type`
// (kZeroFilled, kPackedDigits, kPackedHex, kByteValue, kCharacter); empty for
// other types. Reads only position[0 .. def.byte_length - 1].
std::string UnpackValue(const uint8_t* position, const FieldDef& def);

}  // namespace zemb

#endif  // ZEMB_CATALOGUE_FIELD_CODEC_H_
