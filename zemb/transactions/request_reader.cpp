#include "zemb/transactions/request_reader.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zemb/catalogue/transaction_catalogue.h"

namespace zemb {

namespace {

constexpr int kLineBuffer = 260;  // 259 characters and the terminator
constexpr int kReadLimit = FieldMap::kCapacity - 1;
constexpr int kEndField = 999;

// The leading decimal integer of `text` like atoi, but held to the 32-bit
// range instead of overflowing; 0 when there is none.
int32_t LeadingInt32(const char* text) {
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void PickOut(FieldMap& map, int field, const char* value, bool first_line) {
  switch (field) {
    case 0:
      if (first_line) map.command_word = value;
      break;
    case 1: {
      char* end = nullptr;
      long long number = std::strtoll(value, &end, 10);
      if (end != value) map.request_number = number;
      break;
    }
    case 11:
      map.transaction_code = LeadingInt32(value);
      map.catalogue_row = FindTransaction(map.transaction_code);
      break;
    case 383:
      map.establishment_index = LeadingInt32(value);
      break;
    default:
      break;
  }
}

}  // namespace

bool ReadRequest(FieldMap& map, platform::UniqueFile stream) {
  map.Clear();
  if (!stream) return false;

  char line[kLineBuffer];
  char value[kLineBuffer];
  while (map.count() < kReadLimit && std::fgets(line, sizeof line, stream.get()) != nullptr) {
    if (line[0] == '#') continue;
    // The value token is shorter than the line, so it always fits.
    std::memset(value, 0, sizeof value);
    int field = 0;
    int occurrence = 0;
    int parsed = std::sscanf(line, "%03d-%03d = %s", &field, &occurrence, value);
    bool accepted = parsed == 3 || (parsed == 2 && field == kEndField);
    if (!accepted) continue;

    bool first_line = map.count() == 0;
    map.AddText(field, occurrence, value);
    PickOut(map, field, value, first_line);
    if (field == kEndField) break;
  }
  stream.reset();
  return map.count() > 3;
}

}  // namespace zemb
