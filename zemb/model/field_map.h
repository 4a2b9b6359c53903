#ifndef ZEMB_MODEL_FIELD_MAP_H_
#define ZEMB_MODEL_FIELD_MAP_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemb {

// One line of an exchange file in memory.
struct FieldEntry {
  int32_t key;  // field * 1000 + occurrence; the sort key
  int32_t field;
  int32_t occurrence;
  std::string text;  // owned copy of the value
};

// One request or answer in memory, with the values the reader picks out.
// Owned by one worker; not thread-safe.
class FieldMap {
 public:
  static constexpr int kCapacity = 256;
  static constexpr size_t kCommandWordMax = 11;

  FieldMap();

  int count() const { return static_cast<int>(entries_.size()); }
  const FieldEntry& entry(int i) const { return entries_[i]; }
  const std::vector<FieldEntry>& entries() const { return entries_; }

  // REQUIRES: count() < kCapacity.
  void AddText(int32_t field, int32_t occurrence, std::string_view text);
  // The value as "%0*lld" with `width` digits.
  void AddNumber(int32_t field, int32_t occurrence, long long value, int width);
  // Frees every entry; the picked-out values stay.
  void Clear();
  // Ascending by key compared as unsigned 32-bit (negative keys last).
  void SortByKey();

  // Picked out by the reader.
  std::string command_word;         // field 000 when it is the first line
  long long request_number = 0;     // field 001
  int32_t transaction_code = 0;     // field 011
  int catalogue_row = -1;           // FindTransaction(transaction_code), -1 none
  int32_t establishment_index = 0;  // field 383
  // Establishment identifier and padded identifier (fields 901, 902).
  std::optional<std::string> establishment_texts[2];

 private:
  std::vector<FieldEntry> entries_;
};

}  // namespace zemb

#endif  // ZEMB_MODEL_FIELD_MAP_H_
