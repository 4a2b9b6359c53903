/*
 * Turns a raw answer record into a FieldMap of numbered text fields by walking the row's response
 * layout. The two response code bytes first decide, through IsApproved, whether the answer is
 * approved. That choice then decides which layout entries are read, and a group entry is read once
 * per repetition named by the record's count byte. Every read goes through ByteAt or ReadField, so
 * offsets outside the record yield zero bytes instead of reading past the buffer.
 */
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

// Out-of-range offsets, negative or at or past record_size, give 0 rather than failing.
uint8_t ByteAt(const uint8_t* record, size_t record_size, int64_t offset) {
  return offset >= 0 && static_cast<uint64_t>(offset) < record_size ? record[offset] : 0;
}

// Byte values and characters always take one byte. Other types take byte_length, and a negative
// length counts as 0.
size_t ReadSize(const FieldDef& def) {
  if (def.field_type == kByteValue || def.field_type == kCharacter) return 1;
  return def.byte_length > 0 ? static_cast<size_t>(def.byte_length) : 0;
}

// The text of `def` at `offset`, with bytes beyond the record read as zero.
std::string ReadField(const uint8_t* record, size_t record_size, int64_t offset,
                      const FieldDef& def) {
  // Fast path: when the whole field lies inside the record, it is decoded in place. The `<=` lets
  // a zero-size field sit exactly at the end.
  const size_t size = ReadSize(def);
  if (offset >= 0 && static_cast<uint64_t>(offset) <= record_size &&
      size <= record_size - static_cast<size_t>(offset)) {
    return UnpackValue(record + offset, def);
  }
  // Slow path for a field that runs off the record. It copies `size` bytes, zero beyond the
  // record, plus one trailing zero byte, and decodes the copy.
  std::vector<uint8_t> bytes(size + 1, 0);
  for (size_t b = 0; b < size; ++b) bytes[b] = ByteAt(record, record_size, offset + int64_t(b));
  return UnpackValue(bytes.data(), def);
}

}  // namespace

// Code 0 always approves. Codes 26, 27 and 28 approve only transactions 41, 102, 105, 109 and 110.
// For example, 27 approves 109 but not 31, and every other code declines.
bool IsApproved(int code, int32_t transaction_code) {
  if (code == 0) return true;
  if (code != 26 && code != 27 && code != 28) return false;
  switch (transaction_code) {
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

int UnpackResponse(FieldMap& map, const uint8_t* record, size_t record_size,
                   const TransactionDef& row, int name_width) {
  const RecordLayout& layout = row.response_layout;
  // Only the low four bits of each code byte count, as tens and units. The characters "27" (0x32,
  // 0x37) give 2*10+7 = 27, and two zero bytes give 0.
  const int code = (ByteAt(record, record_size, row.response_code_offset) & 0x0F) * 10 +
                   (ByteAt(record, record_size, int64_t{row.response_code_offset} + 1) & 0x0F);
  const bool approved = IsApproved(code, row.transaction_code);

  // Existing entries are discarded, so a map filled from a request is fully replaced.
  map.Clear();
  map.AddText(0, 0, row.command_word);
  map.AddNumber(1, 0, map.request_number, name_width);

  // The count byte is clamped into 1..max_repeats, and max_repeats below 1 counts as 1. A count of
  // 0 still reads one repetition, and a count of 255 with max_repeats 10 reads 10.
  int repeats = 1;
  if (layout.HasGroup()) {
    repeats = ByteAt(record, record_size, layout.repeat_count_offset);
    repeats = std::clamp(repeats, 1, std::max(layout.max_repeats, 1));
  }

  // Starts at 2 and stops before the last entry because the 000 and 001 entries and the end entry
  // are written by hand above and below.
  for (int i = 2; i < layout.entry_count - 1; ++i) {
    const FieldDef& def = layout.entries[i];
    // Presence -1 marks a field read only from a declined answer and 1 one read only from an
    // approved answer. Any other value is read from both.
    if ((approved && def.presence == -1) || (!approved && def.presence == 1)) continue;
    const bool group_entry = layout.HasGroup() && def.in_group == 1;
    const int n = group_entry ? repeats : 1;
    for (int k = 0; k < n; ++k) {
      // Repetition k sits k strides past the field's first offset. The 64-bit arithmetic keeps a
      // large stride times k from overflowing int.
      const int64_t offset = int64_t{def.record_offset} + int64_t{k} * layout.repeat_stride;
      std::string text =
          def.record_offset < 0 ? std::string() : ReadField(record, record_size, offset, def);
      // Checked before each add, so on overflow the map keeps the 255 entries already added and
      // gets no end entry.
      if (map.count() >= kMaxAnswerEntries) throw Erro("*ZEMB* NUMERO DE CAMPOS EXCEDIDO!");
      map.AddText(def.field_number, group_entry ? k + 1 : 0, text);
    }
  }
  map.AddText(999, 999, "");
  return map.count();
}

}  // namespace zemb
