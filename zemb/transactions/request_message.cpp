/*
 * Turns a read request map into the bytes sent to the host. It checks the map, adds the server's
 * fields, packs the record, then writes the 8-byte header in front of the record, after the row's
 * prefix.
 */
#include "zemb/transactions/request_message.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "zemb/catalogue/pack_request.h"
#include "zemb/core/errors.h"

namespace zemb {

MessageHeader MessageHeader::For(const TransactionDef& row, uint8_t counter,
                                 uint16_t record_length) {
  // The second byte is always 1 and the last always 0. The code and the length keep their low
  // bits, with the length split low byte first, so 0x1234 gives 34 then 12.
  return MessageHeader{static_cast<uint8_t>(row.header_kind),
                       1,
                       static_cast<uint8_t>(row.transaction_code & 0xFF),
                       VersionByte(row.version_text),
                       counter,
                       static_cast<uint8_t>(record_length & 0xFF),
                       static_cast<uint8_t>(record_length >> 8),
                       0};
}

uint8_t VersionByte(const char* version_text) {
  // A null text reads as empty, giving 0. Base 0 lets "0x1FF" parse to 511, which is masked to
  // 255.
  return static_cast<uint8_t>(std::strtol(version_text ? version_text : "", nullptr, 0) & 0xFF);
}

size_t RequestMessageCapacity(const TransactionDef& row) {
  return static_cast<size_t>(row.prefix_length) + kMessageHeaderSize +
         static_cast<size_t>(row.request_layout.MaxLength());
}

ByteBuffer BuildRequestMessage(FieldMap& map, const TransactionDef& row, uint8_t counter) {
  // Counts the additions before making them: the map plus them must stay below kCapacity.
  if (map.count() + row.const_count + row.establishment_count >= FieldMap::kCapacity) {
    throw Erro("*ZEMB* NUMERO DE CAMPOS EXCEDIDO!");
  }
  if (strcasecmp(map.command_word.c_str(), row.command_word) != 0) {
    throw Erro::Format("*ZEMB* Campo [%03d-%03d = %s] invalido", 0, 0, map.command_word.c_str());
  }
  // A missing establishment text is left out; the packing then lists its
  // field as missing.
  for (int i = 0; i < row.establishment_count && i < 2; ++i) {
    // Only the first two texts are used, as fields 901 and 902.
    if (map.establishment_texts[i]) map.AddText(901 + i, 0, *map.establishment_texts[i]);
  }
  for (int j = 0; j < row.const_count; ++j) map.AddText(910 + j, 0, row.const_values[j]);
  map.SortByKey();

  ByteBuffer message(RequestMessageCapacity(row));
  const size_t record_at = static_cast<size_t>(row.prefix_length) + kMessageHeaderSize;
  // A refusal thrown while packing leaves the map holding the additions.
  const int32_t length = PackRequest(map, message.bytes() + record_at, message.capacity - record_at,
                                     row.request_layout);
  const MessageHeader header = MessageHeader::For(row, counter, static_cast<uint16_t>(length));
  std::memcpy(message.bytes() + row.prefix_length, &header, sizeof header);
  message.used = record_at + static_cast<size_t>(length);
  return message;
}

}  // namespace zemb
