#ifndef ZEMB_INTEGRITY_CHEQUE_VALIDATION_H_
#define ZEMB_INTEGRITY_CHEQUE_VALIDATION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zemb/model/field_map.h"

namespace zemb {

// Cheque area of the cheque transaction's request record.
inline constexpr size_t kChequeCountOffset = 51;
inline constexpr size_t kAccountBlockOffset = 52;
inline constexpr int kAccountBlockLength = 12;
inline constexpr size_t kChequeEntriesOffset = 64;
inline constexpr int kChequeEntryLength = 14;
inline constexpr int kMaxCheques = 12;
inline constexpr size_t kCmc7Length = 30;

// Modulus-10 check digit of `count` digits (weights 2, 1, 2, ... from the
// right; two-digit products count minus 9), as the character '0' to '9'.
// Characters count as code - '0'; nothing checks that they are digits.
char Mod10CheckDigit(const char* digits, int count);

// Sum of `count` digits weighted 2 to 9 (repeating) from the right, modulo
// 11: 0 to 10.
int Mod11Remainder(const char* digits, int count);

// Verifies the cheque whose field 043 entry stands at `position` of
// `entries` (sorted by key) and writes its data into the request record:
// the account block for cheque 1, else a comparison with it, then the
// cheque's entry. The count of cheques is read from the record, where it
// was packed before.
// Throws Erro with one of the six cheque messages. Never touches bytes at or
// beyond `record_size`: a record too small for the count it holds is refused
// like a wrong count.
void ValidateCheque(uint8_t* record, size_t record_size, const std::vector<FieldEntry>& entries,
                    int position);

}  // namespace zemb

#endif  // ZEMB_INTEGRITY_CHEQUE_VALIDATION_H_
