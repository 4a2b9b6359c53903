#ifndef ZEMB_TESTING_SAMPLE_REQUESTS_H_
#define ZEMB_TESTING_SAMPLE_REQUESTS_H_

// Complete requests built from the catalogue's request layouts, for tests and
// benchmarks (header-only; no test framework needed).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/model/field_map.h"

namespace zemb::testing {

inline std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// The catalogue row of transaction `code`; throws when there is none.
inline const TransactionDef& RowOf(int code) {
  for (const TransactionDef& row : TransactionCatalogue) {
    if (row.transaction_code == code) return row;
  }
  throw std::out_of_range("no catalogue row for transaction " + std::to_string(code));
}

// A value of field `def`, occurrence `occurrence`, chosen so that its bytes
// in the packed record are easy to predict.
inline std::string SampleValue(const FieldDef& def, int occurrence) {
  const int f = def.field_number;
  switch (f) {
    case 43:
      return std::string(30, '0');  // a CMC-7 line whose check digits are all 0
    case 44:
      return "123";
    case 45:
      return "45";
    case 46:
      return "0";
    case 47:
      return "7";
    case 48:
      return "0";
    case 383:
      return "0";
    case 901:
      return "12345678";
    case 902:
      return "123456000000000";
  }
  switch (def.field_type) {
    case kZeroFilled:
      return std::to_string(f);
    case kPackedDigits:
      return std::to_string(f * 10 + occurrence);
    case kPackedHex:
      return "ab" + std::to_string(f);
    case kByteValue:
      return std::to_string(f);
    case kCharacter:
      return occurrence == 0 ? "Q" : std::string(1, static_cast<char>('a' + occurrence - 1));
    case kCharAndDigits:
      return "X" + std::to_string(f * 1000 + 1);
    case kSpaceFilled:
      return "T" + std::to_string(f);
    case kNulFilled:
      return "N" + std::to_string(f);
    default:
      return "";
  }
}

// field, occurrence, value
using SampleLine = std::tuple<int, int, std::string>;

// Every field of `row`'s request layout in layout order: the command word,
// `number` as 001, the code as 011, `repeats` repetitions of the group (the
// count field set to match), sample values elsewhere, 999-999 last. The
// fields the server adds itself (901, 902, 910 up) only with `server_fields`.
inline std::vector<SampleLine> CompleteRequestLines(const TransactionDef& row, int repeats,
                                                    long long number, bool server_fields) {
  std::vector<SampleLine> lines;
  const RecordLayout& layout = row.request_layout;
  for (int i = 0; i < layout.entry_count; ++i) {
    const FieldDef& def = layout.entries[i];
    const int f = def.field_number;
    if (f == 0) {
      lines.emplace_back(0, 0, row.command_word);
    } else if (f == 1) {
      lines.emplace_back(1, 0, std::to_string(number));
    } else if (f == 11) {
      lines.emplace_back(11, 0, std::to_string(row.transaction_code));
    } else if (f == 999) {
      lines.emplace_back(999, 999, "");
    } else if (f >= 901) {
      if (!server_fields) continue;
      lines.emplace_back(f, 0, f >= 910 ? row.const_values[f - 910] : SampleValue(def, 0));
    } else if (layout.HasGroup() && def.record_offset == layout.repeat_count_offset) {
      lines.emplace_back(f, 0, std::to_string(repeats));
    } else if (layout.HasGroup() && def.in_group) {
      for (int o = 1; o <= repeats; ++o) lines.emplace_back(f, o, SampleValue(def, o));
    } else {
      lines.emplace_back(f, 0, SampleValue(def, 0));
    }
  }
  return lines;
}

// The complete request as the exchange hands it to packing: with the
// server's fields, sorted.
inline FieldMap CompleteRequest(const TransactionDef& row, int repeats) {
  FieldMap map;
  for (const auto& [field, occurrence, text] : CompleteRequestLines(row, repeats, 42, true)) {
    map.AddText(field, occurrence, text);
  }
  map.SortByKey();
  return map;
}

// A request as the request reader leaves it from `text`, lines
// "FFF-OOO = value" as the point of sale writes them, and the end line; the
// command word, number and transaction code taken from fields 000, 001 and
// 011; `establishments` as the establishment file gives them.
inline FieldMap ParsedRequest(std::string_view text,
                              std::initializer_list<const char*> establishments) {
  FieldMap map;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string line(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
    const int field = std::stoi(line.substr(0, 3));
    const int occurrence = std::stoi(line.substr(4, 3));
    const std::string value = line.substr(10);
    map.AddText(field, occurrence, value);
    if (occurrence != 0) continue;
    if (field == 0) map.command_word = value;
    if (field == 1) map.request_number = std::stoll(value);
    if (field == 11) map.transaction_code = std::stoi(value);
  }
  map.AddText(999, 999, "");
  map.catalogue_row = FindTransaction(map.transaction_code);
  int slot = 0;
  for (const char* establishment : establishments) map.establishment_texts[slot++] = establishment;
  return map;
}

// A card request of transaction 31.
inline FieldMap Request31() {
  return ParsedRequest(
      "000-000 = CRT\n001-000 = 1\n011-000 = 31\n003-000 = 001500\n"
      "098-000 = 4111111111111111=2712\n",
      {"10000002", "000000100000002"});
}

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_SAMPLE_REQUESTS_H_
