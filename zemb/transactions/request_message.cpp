#include "zemb/transactions/request_message.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "zemb/catalogue/pack_request.h"
#include "zemb/core/errors.h"

namespace zemb {

MessageHeader MessageHeader::For(const TransactionDef& row, uint8_t counter,
                                 uint16_t recordLength) {
  return MessageHeader{static_cast<uint8_t>(row.headerKind),
                       1,
                       static_cast<uint8_t>(row.transactionCode & 0xFF),
                       VersionByte(row.versionText),
                       counter,
                       static_cast<uint8_t>(recordLength & 0xFF),
                       static_cast<uint8_t>(recordLength >> 8),
                       0};
}

uint8_t VersionByte(const char* versionText) {
  return static_cast<uint8_t>(std::strtol(versionText ? versionText : "", nullptr, 0) & 0xFF);
}

size_t RequestMessageCapacity(const TransactionDef& row) {
  return static_cast<size_t>(row.prefixLength) + kMessageHeaderSize +
         static_cast<size_t>(row.requestLayout.MaxLength());
}

ByteBuffer BuildRequestMessage(FieldMap& map, const TransactionDef& row, uint8_t counter) {
  if (map.count() + row.constCount + row.establishmentCount >= FieldMap::kCapacity) {
    throw Erro("*ZEMB* NUMERO DE CAMPOS EXCEDIDO!");
  }
  if (strcasecmp(map.commandWord.c_str(), row.commandWord) != 0) {
    throw Erro::Format("*ZEMB* Campo [%03d-%03d = %s] invalido", 0, 0, map.commandWord.c_str());
  }
  // A missing establishment text is left out; the packing then lists its
  // field as missing.
  for (int i = 0; i < row.establishmentCount && i < 2; ++i) {
    if (map.establishmentTexts[i]) map.AddText(901 + i, 0, *map.establishmentTexts[i]);
  }
  for (int j = 0; j < row.constCount; ++j) map.AddText(910 + j, 0, row.constValues[j]);
  map.SortByKey();

  ByteBuffer message(RequestMessageCapacity(row));
  const size_t recordAt = static_cast<size_t>(row.prefixLength) + kMessageHeaderSize;
  const int32_t length =
      PackRequest(map, message.bytes() + recordAt, message.capacity - recordAt, row.requestLayout);
  const MessageHeader header = MessageHeader::For(row, counter, static_cast<uint16_t>(length));
  std::memcpy(message.bytes() + row.prefixLength, &header, sizeof header);
  message.used = recordAt + static_cast<size_t>(length);
  return message;
}

}  // namespace zemb
