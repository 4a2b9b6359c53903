#include "zemb/catalogue/pack_request.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <vector>

#include "zemb/catalogue/field_codec.h"
#include "zemb/core/errors.h"
#include "zemb/integrity/cheque_validation.h"

namespace zemb {

namespace {

constexpr const char kInvalidField[] = "*ZEMB* Campo [%03d-%03d] invalido";
constexpr const char kInvalidCount[] = "*ZEMB* Campo [%03d-%03d = %02d] invalido";

// Bytes the packing of `def` writes.
size_t PackedSize(const FieldDef& def) {
  switch (def.fieldType) {
    case ByteValue:
    case Character:
      return 1;
    case CharAndDigits:
      return static_cast<size_t>(def.byteLength) + 1;
    default:
      return static_cast<size_t>(def.byteLength);
  }
}

// A layout entry whose bytes do not fit the record area: a fault of the
// tables, never of the request. Refused rather than written.
[[noreturn]] void LayoutFault(const FieldDef& def) {
  assert(!"layout entry outside the record area");
  throw Erro::Format("*ZEMB* Layout invalido [%03d]", def.fieldNumber);
}

uint32_t Bit(int32_t k) { return uint32_t{1} << (static_cast<uint32_t>(k) % 32); }

}  // namespace

void MissingFieldsMessage::Add(int32_t field, int32_t occurrence) {
  char item[32];
  int n = std::snprintf(item, sizeof item, "[%03d-%03d]", field, occurrence);
  if (n < 0) return;
  size_t itemLength = static_cast<size_t>(n) < sizeof item ? static_cast<size_t>(n) : sizeof item - 1;
  if (length_ == 0) {
    static constexpr char kHead[] = "*ZEMB* Campo(s) ";
    std::memcpy(text_, kHead, sizeof kHead - 1);
    length_ = sizeof kHead - 1;
  } else {
    if (length_ + 20 > kRoom) return;
    text_[length_++] = ',';
  }
  // Items are at most 11 characters here ("[%03d-%03d]" of 32-bit values
  // cannot exceed 24), and length_ <= 1004 before the comma.
  if (length_ + itemLength >= kRoom) itemLength = kRoom - 1 - length_;
  std::memcpy(text_ + length_, item, itemLength);
  length_ += itemLength;
  text_[length_] = '\0';
}

const char* MissingFieldsMessage::Finish() {
  static constexpr char kTail[] = " faltando";
  size_t n = sizeof kTail - 1;
  if (length_ + n >= kRoom) n = kRoom - 1 - length_;
  std::memcpy(text_ + length_, kTail, n);
  length_ += n;
  text_[length_] = '\0';
  return text_;
}

void CheckComplete(const uint32_t* repetitionSets, const RecordLayout& layout, uint32_t required) {
  MissingFieldsMessage message;
  for (int i = 0; i < layout.entryCount; ++i) {
    const FieldDef& def = layout.entries[i];
    const uint32_t given = repetitionSets[i];
    if (required != 0 && def.inGroup == 1 && given != required) {
      if (given != 0 || def.presence == 0) {
        const uint32_t missing = required & ~given;
        for (int k = 0; k < 32; ++k) {
          if (missing & (uint32_t{1} << k)) message.Add(def.fieldNumber, k + 1);
        }
      }
    } else if (given == 0 && def.presence == 0) {
      message.Add(def.fieldNumber, 0);
    }
  }
  if (!message.empty()) throw Erro(message.Finish());
}

int32_t PackRequest(const FieldMap& map, uint8_t* record, size_t recordSize,
                    const RecordLayout& layout) {
  const bool hasGroup = layout.HasGroup();
  const int entryCount = layout.entryCount;
  std::vector<uint32_t> sets(static_cast<size_t>(entryCount > 0 ? entryCount : 0), 0);
  uint32_t announced = 1;

  const std::vector<FieldEntry>& entries = map.entries();
  int i = 0;
  for (size_t m = 0; m < entries.size(); ++m) {
    const FieldEntry& entry = entries[m];
    const int32_t f = entry.field;
    const int32_t o = entry.occurrence;

    // Find the layout entry; fields come in layout order, so the walk never moves back.
    while (i < entryCount && layout.entries[i].fieldNumber < f) ++i;
    if (i >= entryCount || layout.entries[i].fieldNumber != f) {
      throw Erro::Format(kInvalidField, f, o);
    }
    const FieldDef& def = layout.entries[i];
    const bool groupEntry = hasGroup && def.inGroup == 1;

    // Occurrences 0 and 1 both name the first repetition.
    const int32_t k = groupEntry && o > 0 ? o - 1 : 0;

    // Fields not stored in the record only count as given.
    if (def.recordOffset == -1) {
      sets[i] |= Bit(k);
      continue;
    }

    // A repetition beyond the announced count is refused.
    if (groupEntry && static_cast<uint32_t>(k) >= announced) {
      throw Erro::Format(kInvalidField, f, o);
    }

    // Where the value goes; k < announced <= maxRepeats here.
    const size_t position =
        static_cast<size_t>(def.recordOffset) + static_cast<size_t>(k) * layout.repeatStride;

    // The same repetition given twice is refused.
    if (sets[i] & Bit(k)) {
      throw Erro::Format(kInvalidField, def.fieldNumber, groupEntry ? k + 1 : 0);
    }
    // Mark the repetition as given, for the completeness check below.
    sets[i] |= Bit(k);

    // Store the value (a cheque occurrence fills the cheque block instead).
    if (def.fieldType == ChequeGroup) {
      ValidateCheque(record, recordSize, entries, static_cast<int>(m));
    } else {
      if (def.recordOffset < 0 || position > recordSize || PackedSize(def) > recordSize - position) {
        LayoutFault(def);
      }
      PackValue(record + position, entry.text.c_str(), def);
    }

    // The count field announces the number of repetitions.
    if (hasGroup && def.recordOffset == layout.repeatCountOffset) {
      announced = record[position];
      if (announced > static_cast<uint32_t>(layout.maxRepeats)) {
        throw Erro::Format(kInvalidCount, f, o, static_cast<int>(announced));
      }
    }
  }

  // Every mandatory field given, in each announced repetition of the group.
  uint32_t required = 0;
  if (hasGroup) {
    required = announced >= 32 ? ~uint32_t{0} : (uint32_t{1} << announced) - 1;
  }
  CheckComplete(sets.data(), layout, required);

  // The record length: the fixed part plus the repetitions its count field announces.
  int32_t length = layout.FixedLength();
  if (hasGroup) {
    const size_t countAt = static_cast<size_t>(layout.repeatCountOffset);
    if (countAt >= recordSize) LayoutFault(layout.entries[0]);
    const int32_t n = record[countAt];
    if (n > layout.maxRepeats) LayoutFault(layout.entries[0]);
    length += n * layout.repeatStride;
  }
  return length;
}

}  // namespace zemb
