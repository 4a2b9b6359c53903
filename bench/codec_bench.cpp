// Packing of complete requests and unpacking of answers for three shapes:
// a plain card request (31), the cheque request with 12 cheques (20) and the
// grouped request with 10 repetitions (109).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "zemb/catalogue/pack_request.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/catalogue/unpack_response.h"
#include "zemb/transactions/field_map.h"

namespace zemb {
namespace {

const TransactionDef& Row(int code) {
  BuildTransactionIndex();
  return TransactionCatalogue[FindTransaction(code)];
}

std::string ValueFor(const FieldDef& def) {
  switch (def.fieldNumber) {
    case 43: return std::string(30, '0');
    case 46: case 48: return "0";
    case 901: return "12345678";
    case 902: return "123456000000000";
  }
  switch (def.fieldType) {
    case Character: return "A";
    case PackedHex: return "abcdef0123456789";
    case SpaceFilled: case NulFilled: return "4111111111111111=2512";
    default: return "123456";
  }
}

// Every field of the request layout with `repeats` repetitions of the
// group, sorted as the exchange leaves it.
FieldMap CompleteRequest(const TransactionDef& row, int repeats) {
  FieldMap map;
  const RecordLayout& layout = row.requestLayout;
  for (int i = 0; i < layout.entryCount; ++i) {
    const FieldDef& def = layout.entries[i];
    const int f = def.fieldNumber;
    if (f == 0) {
      map.AddText(0, 0, row.commandWord);
    } else if (f == 11) {
      map.AddText(11, 0, std::to_string(row.transactionCode));
    } else if (f >= 910 && f < 999) {
      map.AddText(f, 0, row.constValues[f - 910]);
    } else if (layout.HasGroup() && def.recordOffset == layout.repeatCountOffset) {
      map.AddText(f, 0, std::to_string(repeats));
    } else if (layout.HasGroup() && def.inGroup) {
      for (int o = 1; o <= repeats; ++o) map.AddText(f, o, ValueFor(def));
    } else {
      map.AddText(f, 0, ValueFor(def));
    }
  }
  map.SortByKey();
  return map;
}

void BM_Pack(benchmark::State& state) {
  const TransactionDef& row = Row(static_cast<int>(state.range(0)));
  const FieldMap map = CompleteRequest(row, static_cast<int>(state.range(1)));
  std::vector<uint8_t> record(static_cast<size_t>(row.requestLayout.MaxLength()));
  for (auto _ : state) {
    std::memset(record.data(), 0, record.size());
    benchmark::DoNotOptimize(PackRequest(map, record.data(), record.size(), row.requestLayout));
  }
}
BENCHMARK(BM_Pack)->Args({31, 0})->Args({20, 12})->Args({109, 10});

void BM_Unpack(benchmark::State& state) {
  const TransactionDef& row = Row(static_cast<int>(state.range(0)));
  const RecordLayout& layout = row.responseLayout;
  std::vector<uint8_t> record(static_cast<size_t>(layout.MaxLength()), '7');
  std::memcpy(record.data() + row.responseCodeOffset, "00", 2);
  if (layout.HasGroup()) record[layout.repeatCountOffset] = static_cast<uint8_t>(state.range(1));
  FieldMap map;
  for (auto _ : state) {
    benchmark::DoNotOptimize(UnpackResponse(map, record.data(), record.size(), row, 8));
  }
}
BENCHMARK(BM_Unpack)->Args({31, 0})->Args({20, 0})->Args({109, 10});

}  // namespace
}  // namespace zemb

BENCHMARK_MAIN();
