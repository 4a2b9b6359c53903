#ifndef ZEMB_CATALOGUE_TRANSACTION_CATALOGUE_H_
#define ZEMB_CATALOGUE_TRANSACTION_CATALOGUE_H_

#include <cstdint>

namespace zemb {

// Type codes of a record field.
enum FieldType : int32_t {
  Absent = 0,
  ZeroFilled = 1,
  PackedDigits = 2,
  PackedHex = 3,
  ByteValue = 4,
  Character = 5,
  CharAndDigits = 8,
  ChequeGroup = 9,
  SpaceFilled = 10,
  NulFilled = 11,
};

// One entry of a record layout.
struct FieldDef {
  int32_t fieldNumber;   // 0 to 999
  int32_t recordOffset;  // -1 when not stored in the record
  int32_t byteLength;    // for the end entry 999: the fixed record length
  int32_t fieldType;     // a FieldType
  int32_t inGroup;       // 1 for an entry of the repeating group
  int32_t presence;      // request: 0 mandatory, 1 optional;
                         // response: 0 always, 1 approved only, -1 declined only
};

// One direction (request or response) of a transaction.
struct RecordLayout {
  const FieldDef* entries;
  int32_t entryCount;  // the end entry included
  int32_t repeatStride;
  int32_t repeatCountOffset;
  int32_t maxRepeats;

  bool HasGroup() const { return repeatStride != 0 && repeatCountOffset != 0 && maxRepeats != 0; }
  // The fixed record length: byteLength of the end entry.
  int32_t FixedLength() const { return entries[entryCount - 1].byteLength; }
  // Room for the longest record: fixed length + maxRepeats repetitions.
  int32_t MaxLength() const { return FixedLength() + repeatStride * maxRepeats; }
};

// One catalogue row.
struct TransactionDef {
  RecordLayout requestLayout;
  RecordLayout responseLayout;
  int32_t transactionCode;
  int32_t addressGroup;
  int32_t paramGroup;
  const char* const* constValues;  // constCount texts, or nullptr
  int32_t constCount;
  int32_t establishmentCount;  // 1 adds field 901, 2 adds 901 and 902
  int32_t prefixLength;        // zero bytes before the message header
  int32_t responseCodeOffset;
  const char* commandWord;  // "CHQ" or "CRT"
  int32_t headerKind;
  const char* versionText;
};

inline constexpr int kTransactionCount = 23;
// Offset of the two-character response code (field 009) in every response
// record.
inline constexpr int32_t kResponseCodeOffset = 8;
// Largest maxRepeats CheckCatalogue accepts: repetition sets are 32-bit words.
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
