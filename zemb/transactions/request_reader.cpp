/*
 * Reads a request file of "FFF-OOO = value" lines into a FieldMap. As it goes, it picks out the
 * command word, the request number, the transaction code with its catalogue row, and the
 * establishment index. Reading stops at field 999, at a limit below the map's capacity, at the
 * end, or at a read error, and the stream is closed either way. Two helpers test for a numeric
 * field 1 and take the number from a claimed file's digit name.
 */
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
  // strtoll already saturates at the long long range; this then holds the value to 32 bits, so
  // "99999999999" gives INT32_MAX.
  long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

void PickOut(FieldMap& map, int field, const char* value, bool first_line) {
  switch (field) {
    case 0:
      // Only the first accepted line's field 0 sets the command word.
      if (first_line) map.command_word = value;
      break;
    case 1: {
      char* end = nullptr;
      long long number = std::strtoll(value, &end, 10);
      // The number is set only when digits were read; otherwise it is left as it was.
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

bool ReadRequest(FieldMap& map, platform::UniqueFile stream, int* read_error) {
  map.Clear();
  if (read_error) *read_error = 0;
  if (!stream) return false;

  char line[kLineBuffer];
  char value[kLineBuffer];
  int error = 0;
  while (map.count() < kReadLimit && platform::ReadLine(stream.get(), line, sizeof line, error)) {
    if (line[0] == '#') continue;
    // The value token is shorter than the line, so it always fits.
    std::memset(value, 0, sizeof value);
    int field = 0;
    int occurrence = 0;
    int parsed = std::sscanf(line, "%03d-%03d = %s", &field, &occurrence, value);
    // Field 999 needs no value, so "999-000 =" still ends the request.
    bool accepted = parsed == 3 || (parsed == 2 && field == kEndField);
    if (!accepted) continue;

    bool first_line = map.count() == 0;
    map.AddText(field, occurrence, value);
    PickOut(map, field, value, first_line);
    if (field == kEndField) break;
  }
  stream.reset();
  if (read_error) *read_error = error;
  // At least four entries are needed for the file to count as a request.
  return error == 0 && map.count() > 3;
}

bool HasRequestNumber(const FieldMap& map) {
  for (const FieldEntry& entry : map.entries()) {
    if (entry.field != 1) continue;
    char* end = nullptr;
    std::strtoll(entry.text.c_str(), &end, 10);
    if (end != entry.text.c_str()) return true;
  }
  return false;
}

bool NumberOfClaimedName(const std::string& path, long long& number) {
  const size_t slash = path.find_last_of(platform::kPathSeparators);
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // The name between the last separator and the last dot must be 1 to 18 digits, so
  // "out/000123.tmp" gives 123 and the value fits a long long.
  if (dot == std::string::npos || dot <= start || dot - start > 18) return false;
  number = 0;
  for (size_t i = start; i < dot; ++i) {
    if (path[i] < '0' || path[i] > '9') return false;
    number = number * 10 + (path[i] - '0');
  }
  return true;
}

}  // namespace zemb
