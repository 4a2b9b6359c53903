// The cheque check: the first byte is the record's size, the second the count
// of cheques it holds; the rest is request lines (fields 043 to 048 and
// others) whose sorted entries are checked cheque by cheque, as the packing
// does.

#include <cstring>
#include <string>
#include <vector>

#include "testing/fuzz/fuzz_support.h"
#include "zemb/core/errors.h"
#include "zemb/integrity/cheque_validation.h"
#include "zemb/model/field_map.h"
#include "zemb/transactions/request_reader.h"

namespace {

namespace fuzz = zemb::fuzz;

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

void CheckDigitFunctions(const std::string& text) {
  const int count = static_cast<int>(text.size() < 30 ? text.size() : 30);
  const char digit = zemb::Mod10CheckDigit(text.c_str(), count);
  FUZZ_CHECK(digit >= '0' && digit <= '9', text);
  const int remainder = zemb::Mod11Remainder(text.c_str(), count);
  FUZZ_CHECK(remainder >= 0 && remainder <= 10, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t record_size = data[0];
  const uint8_t count = data[1];
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  zemb::FieldMap map;
  zemb::ReadRequest(map, fuzz::StreamOf(text));
  map.SortByKey();

  // The record, then guard bytes that must stay as they are.
  std::vector<uint8_t> record(record_size + kGuard, kGuardByte);
  std::memset(record.data(), 0, record_size);
  if (record_size > zemb::kChequeCountOffset) record[zemb::kChequeCountOffset] = count;

  for (int m = 0; m < map.count(); ++m) {
    if (map.entry(m).field != 43) continue;
    CheckDigitFunctions(map.entry(m).text);
    const std::vector<uint8_t> before = record;
    try {
      zemb::ValidateCheque(record.data(), record_size, map.entries(), m);
    } catch (const zemb::Erro& e) {
      FUZZ_CHECK(std::strncmp(e.what(), "*ZEMB* ", 7) == 0, e.what());
      FUZZ_CHECK(record == before, "a refused cheque changed the record");
      continue;
    }
    for (size_t i = record_size; i < record.size(); ++i) {
      FUZZ_CHECK(record[i] == kGuardByte, "written past the record: offset " + std::to_string(i));
    }
    FUZZ_CHECK(record_size <= zemb::kChequeCountOffset || record[zemb::kChequeCountOffset] == count,
               "the count changed");
  }
  return 0;
}
