/*
 * Fills a FieldMap with keyed values. AddText stores an owned copy of each value under the key
 * field * 1000 + occurrence, and AddNumber formats a zero-padded decimal before passing it to
 * AddText. SortByKey puts the entries in key order, and Clear empties them again.
 */
#include "zemb/model/field_map.h"

#include <algorithm>
#include <cstdio>

namespace zemb {

// Reserving kCapacity up front means adding up to that many entries never reallocates the vector.
FieldMap::FieldMap() { entries_.reserve(kCapacity); }

void FieldMap::AddText(int32_t field, int32_t occurrence, std::string_view text) {
  // The key packs field and occurrence into one value: field 12, occurrence 3 gives 12003, and
  // field -1, occurrence 0 gives -1000.
  entries_.push_back(FieldEntry{field * 1000 + occurrence, field, occurrence, std::string(text)});
}

void FieldMap::AddNumber(int32_t field, int32_t occurrence, long long value, int width) {
  char buffer[64];
  // snprintf returns the length the whole text needs, even when it is cut short. The width is a
  // minimum that counts the sign, so -5 at width 8 gives "-0000005", and a longer number is
  // written in full.
  int length = std::snprintf(buffer, sizeof buffer, "%0*lld", width, value);
  if (length < 0) length = 0;
  // Up to 63 characters fit in the buffer with their terminator. A width of 100 returns 100, so it
  // takes the second, full-size formatting below.
  if (static_cast<size_t>(length) < sizeof buffer) {
    AddText(field, occurrence, std::string_view(buffer, length));
    return;
  }
  // A width beyond the buffer: format again at full size.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), "%0*lld", width, value);
  text.resize(length);
  AddText(field, occurrence, text);
}

void FieldMap::Clear() { entries_.clear(); }

void FieldMap::SortByKey() {
  std::sort(entries_.begin(), entries_.end(), [](const FieldEntry& a, const FieldEntry& b) {
    // Compared as unsigned, every negative key sorts after every non-negative one.
    return static_cast<uint32_t>(a.key) < static_cast<uint32_t>(b.key);
  });
}

}  // namespace zemb
