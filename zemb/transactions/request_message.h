#ifndef ZEMB_TRANSACTIONS_REQUEST_MESSAGE_H_
#define ZEMB_TRANSACTIONS_REQUEST_MESSAGE_H_

#include <cstddef>
#include <cstdint>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/model/byte_buffer.h"
#include "zemb/model/field_map.h"

namespace zemb {

// The 8 raw bytes that precede a record on the wire, in both directions.
struct MessageHeader {
  uint8_t header_kind;
  uint8_t one;         // always 1
  uint8_t code;        // transaction code, low 8 bits
  uint8_t version;     // version_text as a number, low 8 bits
  uint8_t counter;     // the message counter's value for this message
  uint8_t length_low;  // record length, little-endian
  uint8_t length_high;
  uint8_t zero;

  static MessageHeader For(const TransactionDef& row, uint8_t counter, uint16_t record_length);
  // Record length announced by a received header.
  uint16_t RecordLength() const { return static_cast<uint16_t>(length_low | length_high << 8); }
};
static_assert(sizeof(MessageHeader) == 8);

inline constexpr size_t kMessageHeaderSize = sizeof(MessageHeader);

// version_text read with automatic base ("0x" hexadecimal, leading 0 octal),
// low 8 bits.
uint8_t VersionByte(const char* version_text);

// Capacity of the request message of `row`: prefix, header and the longest
// request record.
size_t RequestMessageCapacity(const TransactionDef& row);

// The request side of the host exchange. Checks the map's size and command
// word, adds the establishment texts (901, 902) and the row's constant values
// (910 on), sorts the map, packs it behind the prefix and header and writes
// the header with `counter`. Returns the message; `used` is its length.
// Throws Erro with the validation message; the map then holds the additions.
ByteBuffer BuildRequestMessage(FieldMap& map, const TransactionDef& row, uint8_t counter);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_REQUEST_MESSAGE_H_
