/*
 * Defines the catalogue of 23 transaction rows as a constant table, where each row pairs a request
 * layout and a response layout with routing and header values. A 256-entry index from the low 8
 * bits of a code to its row is computed at compile time. A static_assert stops the build if two
 * codes share those bits. FindTransaction reads that index, and CheckCatalogue checks the
 * repetition and field-count limits of every row at start-up.
 */
#include "zemb/catalogue/transaction_catalogue.h"

#include <array>
#include <cstdint>

#include "zemb/catalogue/transaction_layouts.h"
#include "zemb/core/errors.h"

namespace zemb {

namespace {

using namespace layouts;

// Values added as fields 910, 911, ... in list order.
const char* const kL1[] = {"M", "R"};
const char* const kL2[] = {"0171", "00", "68", "000", "000", "M", "R"};
const char* const kL3[] = {"M", "0"};
const char* const kL4[] = {"M"};

template <size_t N>
constexpr RecordLayout Plain(const FieldDef (&entries)[N]) {
  return RecordLayout{entries, static_cast<int32_t>(N), 0, 0, 0};
}

template <size_t N>
constexpr RecordLayout Grouped(const FieldDef (&entries)[N], int32_t stride, int32_t count_offset,
                               int32_t max_repeats) {
  return RecordLayout{entries, static_cast<int32_t>(N), stride, count_offset, max_repeats};
}

}  // namespace

// Expands to the list and its element count, filling const_values and const_count; rows without
// constants write nullptr, 0 instead.
#define ZEMB_CONSTS(list) list, static_cast<int32_t>(sizeof(list) / sizeof(list[0]))

// Columns after the layouts: code, address group, parameter group, constant
// values and their count, establishment count, prefix length, response code
// offset, command word, header kind, version text.
// clang-format off
constexpr TransactionDef TransactionCatalogue[kTransactionCount] = {
    {Plain(kRequest14), Plain(kResponse14),
     14, 0, 0, ZEMB_CONSTS(kL1), 1, 40, kResponseCodeOffset, "CHQ", 3, "68"},
    {Grouped(kRequest20, 14, 51, 12), Plain(kResponse20),
     20, 1, 1, ZEMB_CONSTS(kL2), 1, 0, kResponseCodeOffset, "CHQ", 3, "0xff"},
    {Plain(kRequest31), Plain(kResponse31),
     31, 2, 2, ZEMB_CONSTS(kL3), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest31), Plain(kResponse31),
     53, 2, 2, ZEMB_CONSTS(kL3), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest66), Plain(kResponse31),
     66, 2, 2, ZEMB_CONSTS(kL3), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest66), Plain(kResponse31),
     68, 2, 2, ZEMB_CONSTS(kL3), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest52), Plain(kResponse31),
     52, 2, 2, nullptr, 0, 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest57), Plain(kResponse57),
     57, 2, 2, ZEMB_CONSTS(kL3), 1, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest58), Plain(kResponse58),
     58, 2, 2, ZEMB_CONSTS(kL3), 1, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest59), Plain(kResponse59),
     59, 2, 2, ZEMB_CONSTS(kL3), 1, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Grouped(kRequest109, 44, 99, 10), Grouped(kResponse109, 63, 279, 10),
     109, 2, 2, ZEMB_CONSTS(kL4), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest110), Grouped(kResponse110, 63, 279, 10),
     110, 2, 2, ZEMB_CONSTS(kL4), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Grouped(kRequest41, 44, 99, 10), Grouped(kResponse41, 63, 279, 10),
     41, 2, 2, ZEMB_CONSTS(kL4), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Grouped(kRequest102, 13, 64, 10), Grouped(kResponse102, 38, 258, 10),
     102, 2, 2, ZEMB_CONSTS(kL4), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    // 105 answers in exactly the layout of 41.
    {Grouped(kRequest105, 44, 99, 10), Grouped(kResponse41, 63, 279, 10),
     105, 2, 2, ZEMB_CONSTS(kL4), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest106), Plain(kResponse106),
     106, 2, 2, nullptr, 0, 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest107), Plain(kResponse107),
     107, 2, 2, nullptr, 0, 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest108), Plain(kResponse108),
     108, 2, 2, nullptr, 0, 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest121), Grouped(kResponse121, 13, 230, 12),
     121, 2, 2, ZEMB_CONSTS(kL4), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest122), Plain(kResponse122),
     122, 2, 2, ZEMB_CONSTS(kL4), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest122), Plain(kResponse122),
     123, 2, 2, ZEMB_CONSTS(kL4), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest122), Plain(kResponse122),
     124, 2, 2, ZEMB_CONSTS(kL4), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
    {Plain(kRequest125), Plain(kResponse125),
     125, 2, 2, ZEMB_CONSTS(kL4), 2, 0, kResponseCodeOffset, "CRT", 10, "68"},
};
// clang-format on

#undef ZEMB_CONSTS

namespace {

// Row by the low 8 bits of the code, -1 for a code of no row; built by the
// compiler from the table above.
constexpr std::array<int8_t, 256> kTransactionIndex = [] {
  // Entries start at -1, and row numbers up to 22 fit in int8_t.
  std::array<int8_t, 256> index{};
  index.fill(-1);
  for (int row = 0; row < kTransactionCount; ++row) {
    // If two codes shared their low bits, the later row would overwrite the earlier one, which the
    // static_assert below detects.
    index[static_cast<size_t>(TransactionCatalogue[row].transaction_code & 0xFF)] =
        static_cast<int8_t>(row);
  }
  return index;
}();

// No two rows share the low 8 bits of their code.
static_assert([] {
  for (int row = 0; row < kTransactionCount; ++row) {
    // Every row must read back its own position; a collision leaves the earlier row's slot
    // pointing at another row and fails the build.
    if (kTransactionIndex[static_cast<size_t>(TransactionCatalogue[row].transaction_code & 0xFF)] !=
        row) {
      return false;
    }
  }
  return true;
}());

}  // namespace

// Casting to uint32_t before masking gives negative codes their two's-complement low bits: -242
// maps to 14 and row 0, while -1 maps to 255, which has no row. Codes above 255 alias too, so 270
// finds row 0.
int FindTransaction(int32_t code) { return kTransactionIndex[static_cast<uint32_t>(code) & 0xFF]; }

// Rows are checked in order, and each check throws on the first failure, in this order: request
// repeats, response repeats, request fields, response fields. The limits are inclusive, so 32
// repeats and 254 fields pass while 33 and 255 fail.
void CheckCatalogue(const TransactionDef* rows, int count) {
  for (int r = 0; r < count; ++r) {
    const TransactionDef& row = rows[r];
    if (row.request_layout.max_repeats > kMaxCatalogueRepeats) {
      throw Err("\n*** Muitas Repeticoes(Pedido)!!!");
    }
    if (row.response_layout.max_repeats > kMaxCatalogueRepeats) {
      throw Err("\n*** Muitas Repeticoes(Resposta)!!!");
    }
    // The request count includes the constant fields from 910 and the establishment fields from
    // 901: row 20 has 24 entries, 7 constants and 1 establishment, 32 in all.
    if (row.request_layout.entry_count + row.const_count + row.establishment_count > 254) {
      throw Err("\n*** Muitos Campos(Pedido)!!!");
    }
    if (row.response_layout.entry_count > 254) {
      throw Err("\n*** Muitos Campos(Resposta)!!!");
    }
  }
}

// Runs the checks on the shipped table.
void CheckCatalogue() { CheckCatalogue(TransactionCatalogue, kTransactionCount); }

}  // namespace zemb
