#ifndef ZEMB_CATALOGUE_TRANSACTION_CATALOGUE_H_
#define ZEMB_CATALOGUE_TRANSACTION_CATALOGUE_H_

#include <cstdint>

namespace zemb {

// Type codes of a record field.
enum FieldType : int32_t {
  kAbsent = 0,
  kZeroFilled = 1,
  kPackedDigits = 2,
  kPackedHex = 3,
  kByteValue = 4,
  kCharacter = 5,
  kCharAndDigits = 8,
  kChequeGroup = 9,
  kSpaceFilled = 10,
  kNulFilled = 11,
};

// One entry of a record layout.
struct FieldDef {
  int32_t field_number;   // 0 to 999
  int32_t record_offset;  // -1 when not stored in the record
  int32_t byte_length;    // for the end entry 999: the fixed record length
  FieldType field_type;
  int32_t in_group;  // 1 for an entry of the repeating group
  int32_t presence;  // request: 0 mandatory, 1 optional;
                     // response: 0 always, 1 approved only, -1 declined only
};

// One direction (request or response) of a transaction.
struct RecordLayout {
  const FieldDef* entries;
  int32_t entry_count;  // the end entry included
  int32_t repeat_stride;
  int32_t repeat_count_offset;
  int32_t max_repeats;

  bool HasGroup() const {
    return repeat_stride != 0 && repeat_count_offset != 0 && max_repeats != 0;
  }
  // The fixed record length: byte_length of the end entry.
  int32_t FixedLength() const { return entries[entry_count - 1].byte_length; }
  // Room for the longest record: fixed length + max_repeats repetitions.
  int32_t MaxLength() const { return FixedLength() + repeat_stride * max_repeats; }
};

// One catalogue row.
struct TransactionDef {
  RecordLayout request_layout;
  RecordLayout response_layout;
  int32_t transaction_code;
  int32_t address_group;
  int32_t param_group;
  const char* const* const_values;  // const_count texts, or nullptr
  int32_t const_count;
  int32_t establishment_count;  // 1 adds field 901, 2 adds 901 and 902
  int32_t prefix_length;        // zero bytes before the message header
  int32_t response_code_offset;
  const char* command_word;  // "CHQ" or "CRT"
  int32_t header_kind;
  const char* version_text;
};

inline constexpr int kTransactionCount = 23;
// Offset of the two-character response code (field 009) in every response
// record.
inline constexpr int32_t kResponseCodeOffset = 8;
// Largest max_repeats CheckCatalogue accepts: repetition sets are 32-bit words.
inline constexpr int32_t kMaxCatalogueRepeats = 32;

// The 23 rows in catalogue order; a row is identified by its position.
extern const TransactionDef TransactionCatalogue[kTransactionCount];

// The row (0 to 22) whose code has the low 8 bits of `code`, or -1. The
// index behind it is built at compile time.
int FindTransaction(int32_t code);

// Start-up self-check of the shipped catalogue; throws Err with one of its
// four messages.
void CheckCatalogue();
// The same tests on any table of rows (tests).
void CheckCatalogue(const TransactionDef* rows, int count);

}  // namespace zemb

#endif  // ZEMB_CATALOGUE_TRANSACTION_CATALOGUE_H_
