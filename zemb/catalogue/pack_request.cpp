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
  switch (def.field_type) {
    case kByteValue:
    case kCharacter:
      return 1;
    case kCharAndDigits:
      return static_cast<size_t>(def.byte_length) + 1;
    default:
      return static_cast<size_t>(def.byte_length);
  }
}

// A layout entry whose bytes do not fit the record area: a fault of the
// tables, never of the request. Refused rather than written.
[[noreturn]] void LayoutFault(const FieldDef& def) {
  assert(!"layout entry outside the record area");
  throw Erro::Format("*ZEMB* Layout invalido [%03d]", def.field_number);
}

uint32_t Bit(int32_t k) { return uint32_t{1} << (static_cast<uint32_t>(k) % 32); }

}  // namespace

void MissingFieldsMessage::Add(int32_t field, int32_t occurrence) {
  char item[32];
  int n = std::snprintf(item, sizeof item, "[%03d-%03d]", field, occurrence);
  if (n < 0) return;
  size_t item_length =
      static_cast<size_t>(n) < sizeof item ? static_cast<size_t>(n) : sizeof item - 1;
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
  if (length_ + item_length >= kRoom) item_length = kRoom - 1 - length_;
  std::memcpy(text_ + length_, item, item_length);
  length_ += item_length;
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

void CheckComplete(const uint32_t* repetition_sets, const RecordLayout& layout, uint32_t required) {
  MissingFieldsMessage message;
  for (int i = 0; i < layout.entry_count; ++i) {
    const FieldDef& def = layout.entries[i];
    const uint32_t given = repetition_sets[i];
    if (required != 0 && def.in_group == 1 && given != required) {
      if (given != 0 || def.presence == 0) {
        const uint32_t missing = required & ~given;
        for (int k = 0; k < 32; ++k) {
          if (missing & (uint32_t{1} << k)) message.Add(def.field_number, k + 1);
        }
      }
    } else if (given == 0 && def.presence == 0) {
      message.Add(def.field_number, 0);
    }
  }
  if (!message.empty()) throw Erro(message.Finish());
}

int32_t PackRequest(const FieldMap& map, uint8_t* record, size_t record_size,
                    const RecordLayout& layout) {
  const bool has_group = layout.HasGroup();
  const int entry_count = layout.entry_count;
  std::vector<uint32_t> sets(static_cast<size_t>(entry_count > 0 ? entry_count : 0), 0);
  uint32_t announced = 1;

  const std::vector<FieldEntry>& entries = map.entries();
  int i = 0;
  for (size_t m = 0; m < entries.size(); ++m) {
    const FieldEntry& entry = entries[m];
    const int32_t f = entry.field;
    const int32_t o = entry.occurrence;

    // Find the layout entry; fields come in layout order, so the walk never moves back.
    while (i < entry_count && layout.entries[i].field_number < f) ++i;
    if (i >= entry_count || layout.entries[i].field_number != f) {
      throw Erro::Format(kInvalidField, f, o);
    }
    const FieldDef& def = layout.entries[i];
    const bool group_entry = has_group && def.in_group == 1;

    // Occurrences 0 and 1 both name the first repetition.
    const int32_t k = group_entry && o > 0 ? o - 1 : 0;

    // Fields not stored in the record only count as given.
    if (def.record_offset == -1) {
      sets[i] |= Bit(k);
      continue;
    }

    // A repetition beyond the announced count is refused.
    if (group_entry && static_cast<uint32_t>(k) >= announced) {
      throw Erro::Format(kInvalidField, f, o);
    }

    // Where the value goes; k < announced <= max_repeats here.
    const size_t position =
        static_cast<size_t>(def.record_offset) + static_cast<size_t>(k) * layout.repeat_stride;

    // The same repetition given twice is refused.
    if (sets[i] & Bit(k)) {
      throw Erro::Format(kInvalidField, def.field_number, group_entry ? k + 1 : 0);
    }
    // Mark the repetition as given, for the completeness check below.
    sets[i] |= Bit(k);

    // Store the value (a cheque occurrence fills the cheque block instead).
    if (def.field_type == kChequeGroup) {
      ValidateCheque(record, record_size, entries, static_cast<int>(m));
    } else {
      if (def.record_offset < 0 || position > record_size ||
          PackedSize(def) > record_size - position) {
        LayoutFault(def);
      }
      PackValue(record + position, entry.text.c_str(), def);
    }

    // The count field announces the number of repetitions.
    if (has_group && def.record_offset == layout.repeat_count_offset) {
      announced = record[position];
      if (announced > static_cast<uint32_t>(layout.max_repeats)) {
        throw Erro::Format(kInvalidCount, f, o, static_cast<int>(announced));
      }
    }
  }

  // Every mandatory field given, in each announced repetition of the group.
  uint32_t required = 0;
  if (has_group) {
    required = announced >= 32 ? ~uint32_t{0} : (uint32_t{1} << announced) - 1;
  }
  CheckComplete(sets.data(), layout, required);

  // The record length: the fixed part plus the repetitions its count field announces.
  int32_t length = layout.FixedLength();
  if (has_group) {
    const size_t count_at = static_cast<size_t>(layout.repeat_count_offset);
    if (count_at >= record_size) LayoutFault(layout.entries[0]);
    const int32_t n = record[count_at];
    if (n > layout.max_repeats) LayoutFault(layout.entries[0]);
    length += n * layout.repeat_stride;
  }
  return length;
}

}  // namespace zemb
