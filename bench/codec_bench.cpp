// Packing of complete requests and unpacking of answers for three shapes:
// a plain card request (31), the cheque request with 12 cheques (20) and the
// grouped request with 10 repetitions (109).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/sample_requests.h"
#include "zemb/catalogue/pack_request.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/catalogue/unpack_response.h"
#include "zemb/model/field_map.h"

namespace zemb {
namespace {

const TransactionDef& Row(int code) { return testing::RowOf(code); }

using testing::CompleteRequest;

// Column 0 is the transaction code and column 1 the repetition count given to CompleteRequest, as
// in the pairs {20, 12} and {109, 10}. The record is sized once from the layout's MaxLength,
// outside the timed loop. It is zeroed on every pass, so each PackRequest call starts from the
// same bytes.
void BM_Pack(benchmark::State& state) {
  const TransactionDef& row = Row(static_cast<int>(state.range(0)));
  const FieldMap map = CompleteRequest(row, static_cast<int>(state.range(1)));
  std::vector<uint8_t> record(static_cast<size_t>(row.request_layout.MaxLength()));
  for (auto _ : state) {
    std::memset(record.data(), 0, record.size());
    benchmark::DoNotOptimize(PackRequest(map, record.data(), record.size(), row.request_layout));
  }
}
BENCHMARK(BM_Pack)->Args({31, 0})->Args({20, 12})->Args({109, 10});

// The answer record is filled with '7' bytes and has "00" at the row's response_code_offset. For
// layouts with a group, the byte at repeat_count_offset is set to column 1, so {109, 10} unpacks
// ten repetitions. One FieldMap is reused by every iteration.
void BM_Unpack(benchmark::State& state) {
  const TransactionDef& row = Row(static_cast<int>(state.range(0)));
  const RecordLayout& layout = row.response_layout;
  std::vector<uint8_t> record(static_cast<size_t>(layout.MaxLength()), '7');
  std::memcpy(record.data() + row.response_code_offset, "00", 2);
  if (layout.HasGroup()) record[layout.repeat_count_offset] = static_cast<uint8_t>(state.range(1));
  FieldMap map;
  for (auto _ : state) {
    benchmark::DoNotOptimize(UnpackResponse(map, record.data(), record.size(), row, 8));
  }
}
// Column 1 is written into the record only when the layout has a group, so the 0 given for 31 and
// 20 leaves their records unchanged.
BENCHMARK(BM_Unpack)->Args({31, 0})->Args({20, 0})->Args({109, 10});

}  // namespace
}  // namespace zemb

BENCHMARK_MAIN();
