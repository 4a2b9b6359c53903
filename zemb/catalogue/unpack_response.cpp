#include "zemb/catalogue/unpack_response.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zemb/catalogue/field_codec.h"
#include "zemb/core/errors.h"

namespace zemb {

namespace {

// Entries allowed before the end entry 999.
constexpr int kMaxAnswerEntries = FieldMap::kCapacity - 1;

uint8_t ByteAt(const uint8_t* record, size_t recordSize, int64_t offset) {
  return offset >= 0 && static_cast<uint64_t>(offset) < recordSize ? record[offset] : 0;
}

size_t ReadSize(const FieldDef& def) {
  if (def.fieldType == ByteValue || def.fieldType == Character) return 1;
  return def.byteLength > 0 ? static_cast<size_t>(def.byteLength) : 0;
}

// The text of `def` at `offset`, with bytes beyond the record read as zero.
std::string ReadField(const uint8_t* record, size_t recordSize, int64_t offset,
                      const FieldDef& def) {
  const size_t size = ReadSize(def);
  if (offset >= 0 && static_cast<uint64_t>(offset) <= recordSize &&
      size <= recordSize - static_cast<size_t>(offset)) {
    return UnpackValue(record + offset, def);
  }
  std::vector<uint8_t> bytes(size + 1, 0);
  for (size_t b = 0; b < size; ++b) bytes[b] = ByteAt(record, recordSize, offset + int64_t(b));
  return UnpackValue(bytes.data(), def);
}

}  // namespace

bool IsApproved(int code, int32_t transactionCode) {
  if (code == 0) return true;
  if (code != 26 && code != 27 && code != 28) return false;
  switch (transactionCode) {
    case 41:
    case 102:
    case 105:
    case 109:
    case 110:
      return true;
    default:
      return false;
  }
}

int UnpackResponse(FieldMap& map, const uint8_t* record, size_t recordSize,
                   const TransactionDef& row, int nameWidth) {
  const RecordLayout& layout = row.responseLayout;
  const int code = (ByteAt(record, recordSize, row.responseCodeOffset) & 0x0F) * 10 +
                   (ByteAt(record, recordSize, int64_t{row.responseCodeOffset} + 1) & 0x0F);
  const bool approved = IsApproved(code, row.transactionCode);

  map.Clear();
  map.AddText(0, 0, row.commandWord);
  map.AddNumber(1, 0, map.requestNumber, nameWidth);

  int repeats = 1;
  if (layout.HasGroup()) {
    repeats = ByteAt(record, recordSize, layout.repeatCountOffset);
    repeats = std::clamp(repeats, 1, std::max(layout.maxRepeats, 1));
  }

  for (int i = 2; i < layout.entryCount - 1; ++i) {
    const FieldDef& def = layout.entries[i];
    if ((approved && def.presence == -1) || (!approved && def.presence == 1)) continue;
    const bool groupEntry = layout.HasGroup() && def.inGroup == 1;
    const int n = groupEntry ? repeats : 1;
    for (int k = 0; k < n; ++k) {
      const int64_t offset = int64_t{def.recordOffset} + int64_t{k} * layout.repeatStride;
      std::string text = def.recordOffset < 0 ? std::string()
                                              : ReadField(record, recordSize, offset, def);
      if (map.count() >= kMaxAnswerEntries) throw Erro("*ZEMB* NUMERO DE CAMPOS EXCEDIDO!");
      map.AddText(def.fieldNumber, groupEntry ? k + 1 : 0, text);
    }
  }
  map.AddText(999, 999, "");
  return map.count();
}

}  // namespace zemb
