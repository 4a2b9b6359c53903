/*
 * Checks the shipped catalogue against layout invariants and against hand-written tables of
 * expected values. LayoutProblems walks a layout once and collects a text for each broken rule
 * instead of stopping, so a sound layout yields an empty list. The same checker runs on damaged
 * copies to show that each rule is seen. It also takes per-row allowances for the known response
 * overlaps. Other tests compare each row's routing, header, constants and sizes, check which rows
 * share layouts, and drive FindTransaction and CheckCatalogue at their boundaries.
 */
#include "zemb/catalogue/transaction_catalogue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "zemb/core/errors.h"

namespace zemb {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Bytes an entry takes in the record.
int StoredSize(const FieldDef& def) {
  // A kCharAndDigits field takes one byte more than its byte_length; every other type takes
  // exactly byte_length.
  return def.field_type == kCharAndDigits ? def.byte_length + 1 : def.byte_length;
}

// Pairs of field numbers whose bytes may overlap in one layout.
using Overlaps = std::set<std::pair<int, int>>;

// Returns every broken invariant of `layout`, one text each; empty when sound.
std::vector<std::string> LayoutProblems(const RecordLayout& layout, bool request,
                                        const Overlaps& allowed = {}) {
  std::vector<std::string> problems;
  // Formats into a fixed 160-byte buffer, and snprintf cuts any longer text.
  auto report = [&problems](const char* format, int a, int b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    problems.emplace_back(text);
  };
  const int n = layout.entry_count;
  // Fewer than three entries cannot hold 000, 001 and 999, and the checks below index e[1] and e[n
  // - 1], so the rest is skipped.
  if (layout.entries == nullptr || n < 3) {
    report("too few entries: %d", n);
    return problems;
  }
  const FieldDef* e = layout.entries;
  const bool group = layout.HasGroup();
  // The three group columns must be all set or all zero, since HasGroup alone would treat a
  // half-set group as no group.
  if (!group && (layout.repeat_stride || layout.repeat_count_offset || layout.max_repeats)) {
    report("partial group columns", 0);
  }
  if (e[0].field_number != 0 || e[1].field_number != 1 || e[n - 1].field_number != 999) {
    report("first entries %d, %d or last entry not 000, 001, 999", e[0].field_number,
           e[1].field_number);
  }
  // 000, 001 and the end entry 999 are markers: they are not stored and have no type.
  for (int i : {0, 1, n - 1}) {
    if (e[i].record_offset != -1 || e[i].field_type != kAbsent) {
      report("entry %03d stored or typed", e[i].field_number);
    }
  }
  const int fixed = layout.FixedLength();
  if (fixed <= 0) report("fixed length %d", fixed);

  int lowest_group_field = 1000;
  int lowest_group_offset = 1 << 30;
  int count_entries = 0;
  for (int i = 0; i < n; ++i) {
    const FieldDef& d = e[i];
    // Field numbers must rise strictly, which also rules out duplicates.
    if (i > 0 && d.field_number <= e[i - 1].field_number) {
      report("field %03d after %03d", d.field_number, e[i - 1].field_number);
    }
    if (d.field_number < 0 || d.field_number > 999) report("field number %d", d.field_number);
    // Request types are 0 to 11 except 6 and 7, which have no enumerator. Responses allow only
    // absent, zero-filled, packed digits, byte and character.
    const bool type_ok =
        request
            ? (d.field_type >= 0 && d.field_type <= 11 && d.field_type != 6 && d.field_type != 7)
            : (d.field_type == 0 || d.field_type == 1 || d.field_type == 2 || d.field_type == 4 ||
               d.field_type == 5);
    if (!type_ok) report("field %03d has type %d", d.field_number, d.field_type);
    const bool presence_ok =
        request ? (d.presence == 0 || d.presence == 1) : (d.presence >= -1 && d.presence <= 1);
    if (!presence_ok) report("field %03d has presence %d", d.field_number, d.presence);
    if (d.in_group != 0 && d.in_group != 1)
      report("field %03d in_group %d", d.field_number, d.in_group);
    if (d.in_group && !group) report("group field %03d without a group", d.field_number);
    if (d.in_group) lowest_group_field = std::min(lowest_group_field, d.field_number);
    // The end entry carries the fixed length in byte_length, so the storage checks skip it.
    if (i == n - 1) continue;
    if (d.record_offset == -1) {
      if (d.byte_length != 0 || d.field_type != kAbsent) {
        report("unstored field %03d has length or type", d.field_number);
      }
      continue;
    }
    if (d.field_type == kAbsent || d.byte_length <= 0 || d.record_offset < 0) {
      report("stored field %03d has no type, length or offset", d.field_number);
      continue;
    }
    if ((d.field_type == kByteValue || d.field_type == kCharacter) && d.byte_length != 1) {
      report("one-byte field %03d has length %d", d.field_number, d.byte_length);
    }
    // A group field other than kChequeGroup must lie in the first repetition, from the fixed
    // length up to the fixed length plus the stride: bytes 100 to 143 for the request of 109. A
    // kChequeGroup entry, like every non-group field, must end by the fixed length.
    if (d.in_group && d.field_type != kChequeGroup) {
      lowest_group_offset = std::min(lowest_group_offset, d.record_offset);
      if (d.record_offset < fixed ||
          d.record_offset + StoredSize(d) > fixed + layout.repeat_stride) {
        report("group field %03d outside the first repetition", d.field_number);
      }
    } else if (d.record_offset + StoredSize(d) > fixed) {
      report("field %03d ends after the fixed length %d", d.field_number, fixed);
    }
    // The entry at the count offset must be a single-byte count outside the group, and there must
    // be exactly one such entry.
    if (group && d.record_offset == layout.repeat_count_offset) {
      ++count_entries;
      if (d.field_type != kByteValue || d.in_group) {
        report("count field %03d is not a plain kByteValue", d.field_number);
      }
    }
    for (int j = 0; j < i; ++j) {
      const FieldDef& o = e[j];
      if (o.record_offset < 0) continue;
      // Two entries compete for bytes when both are in the fixed part or both are in the first
      // repetition; a kChequeGroup entry is compared with every other entry. Pairs are keyed
      // (earlier, later) by field number, as in the allowance lists.
      const bool same_area = (o.in_group != 0) == (d.in_group != 0) ||
                             o.field_type == kChequeGroup || d.field_type == kChequeGroup;
      // The ranges are half-open, so entries that only touch, one ending where the next starts,
      // count as apart.
      const bool apart = o.record_offset + StoredSize(o) <= d.record_offset ||
                         d.record_offset + StoredSize(d) <= o.record_offset;
      if (same_area && !apart && !allowed.count({o.field_number, d.field_number})) {
        report("fields %03d and %03d overlap", o.field_number, d.field_number);
      }
    }
  }
  if (group) {
    if (count_entries != 1) report("%d entries at the count offset", count_entries);
    for (int i = 0; i < n; ++i) {
      if (e[i].record_offset == layout.repeat_count_offset &&
          e[i].field_number >= lowest_group_field) {
        report("count field %03d not below the group", e[i].field_number);
      }
    }
    // The group must begin exactly at the fixed length, with no gap.
    if (lowest_group_offset != 1 << 30 && lowest_group_offset != fixed) {
      report("group starts at %d, not at the fixed length", lowest_group_offset);
    }
    // The count offset must fall inside the fixed part.
    if (layout.repeat_count_offset >= fixed) report("count offset %d", layout.repeat_count_offset);
  }
  return problems;
}

// Known response overlaps, each given as the pair of field numbers the checker reports: 030 with
// 097 and with 100 for 121 to 125, and 013 with 300 for 109.
Overlaps AllowedResponseOverlaps(int code) {
  if (code >= 121 && code <= 125) return {{30, 97}, {30, 100}};
  if (code == 109) return {{13, 300}};
  return {};
}

TEST(LayoutInvariants, ShippedCatalogueMeetsThem) {
  for (const TransactionDef& row : TransactionCatalogue) {
    SCOPED_TRACE(row.transaction_code);
    // Requests are checked without any allowed overlap.
    EXPECT_THAT(LayoutProblems(row.request_layout, true), IsEmpty());
    EXPECT_THAT(
        LayoutProblems(row.response_layout, false, AllowedResponseOverlaps(row.transaction_code)),
        IsEmpty());
  }
}

// The checker must see each kind of damage in a copy of a real layout.
TEST(LayoutInvariants, BrokenCopiesFail) {
  struct Damage {
    const char* what;
    int row;
    bool request;
    void (*apply)(std::vector<FieldDef>&, RecordLayout&);
  };
  // Rows 2 and 10 are 31 and 109. For example, a stride of 40 leaves the last group field of 109
  // past its repetition, and an offset of 95 puts a group field below the fixed length of 100.
  const Damage damages[] = {
      {"offset shifted onto a neighbour", 2, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[2].record_offset = 3; }},
      {"two entries swapped", 2, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { std::swap(e[3], e[4]); }},
      {"field number repeated", 2, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[3].field_number = e[2].field_number; }},
      {"field past the end", 2, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[2].byte_length = 80; }},
      {"end entry missing", 2, true,
       [](std::vector<FieldDef>&, RecordLayout& l) { --l.entry_count; }},
      {"end entry stored", 2, false,
       [](std::vector<FieldDef>& e, RecordLayout& l) { e[l.entry_count - 1].record_offset = 0; }},
      {"response type 10", 2, false,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[3].field_type = kSpaceFilled; }},
      {"group placed inside the fixed part", 10, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[9].record_offset = 95; }},
      {"count field not a byte", 10, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[8].field_type = kZeroFilled; }},
      {"count offset moved", 10, true,
       [](std::vector<FieldDef>&, RecordLayout& l) { l.repeat_count_offset = 98; }},
      {"group field past its stride", 10, true,
       [](std::vector<FieldDef>&, RecordLayout& l) { l.repeat_stride = 40; }},
      {"response group field overlap", 10, false,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[16].record_offset = 283; }},
      {"group flag without a group", 2, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[3].in_group = 1; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    const TransactionDef& row = TransactionCatalogue[d.row];
    RecordLayout layout = d.request ? row.request_layout : row.response_layout;
    std::vector<FieldDef> entries(layout.entries, layout.entries + layout.entry_count);
    d.apply(entries, layout);
    // The layout is pointed at the edited copy only after the edit, so the checker reads the
    // damage while the shipped table stays as it is.
    layout.entries = entries.data();
    const std::vector<std::string> problems =
        LayoutProblems(layout, d.request, AllowedResponseOverlaps(row.transaction_code));
    EXPECT_THAT(problems, Not(IsEmpty()));
  }
}

TEST(LayoutInvariants, OverlapsOnlyWhereAllowed) {
  // Without its allowance the response of 109 shows its one overlap.
  EXPECT_THAT(LayoutProblems(TransactionCatalogue[10].response_layout, false),
              ElementsAre("fields 013 and 300 overlap"));
  EXPECT_THAT(LayoutProblems(TransactionCatalogue[18].response_layout, false),
              ElementsAre("fields 030 and 097 overlap", "fields 030 and 100 overlap"));
}

// The expected constant lists, written out here apart from the catalogue's own.
const char* const kL1[] = {"M", "R"};
const char* const kL2[] = {"0171", "00", "68", "000", "000", "M", "R"};
const char* const kL3[] = {"M", "0"};
const char* const kL4[] = {"M"};

struct ExpectedList {
  const char* const* values;
  int count;
};
// kNone stands for rows without constants, whose const_values must be nullptr.
constexpr ExpectedList L1{kL1, 2}, L2{kL2, 7}, L3{kL3, 2}, L4{kL4, 1}, kNone{nullptr, 0};

struct ExpectedRow {
  int code;
  const char* command_word;
  int header_kind;
  const char* version_text;
  int prefix_length;
  int address_group;
  int param_group;
  ExpectedList consts;
  int establishment_count;
};

// One row per catalogue position, in catalogue order.
const ExpectedRow kRows[kTransactionCount] = {
    {14, "CHQ", 3, "68", 40, 0, 0, L1, 1},     {20, "CHQ", 3, "0xff", 0, 1, 1, L2, 1},
    {31, "CRT", 10, "68", 0, 2, 2, L3, 2},     {53, "CRT", 10, "68", 0, 2, 2, L3, 2},
    {66, "CRT", 10, "68", 0, 2, 2, L3, 2},     {68, "CRT", 10, "68", 0, 2, 2, L3, 2},
    {52, "CRT", 10, "68", 0, 2, 2, kNone, 2},  {57, "CRT", 10, "68", 0, 2, 2, L3, 1},
    {58, "CRT", 10, "68", 0, 2, 2, L3, 1},     {59, "CRT", 10, "68", 0, 2, 2, L3, 1},
    {109, "CRT", 10, "68", 0, 2, 2, L4, 2},    {110, "CRT", 10, "68", 0, 2, 2, L4, 2},
    {41, "CRT", 10, "68", 0, 2, 2, L4, 2},     {102, "CRT", 10, "68", 0, 2, 2, L4, 2},
    {105, "CRT", 10, "68", 0, 2, 2, L4, 2},    {106, "CRT", 10, "68", 0, 2, 2, kNone, 2},
    {107, "CRT", 10, "68", 0, 2, 2, kNone, 2}, {108, "CRT", 10, "68", 0, 2, 2, kNone, 2},
    {121, "CRT", 10, "68", 0, 2, 2, L4, 2},    {122, "CRT", 10, "68", 0, 2, 2, L4, 2},
    {123, "CRT", 10, "68", 0, 2, 2, L4, 2},    {124, "CRT", 10, "68", 0, 2, 2, L4, 2},
    {125, "CRT", 10, "68", 0, 2, 2, L4, 2},
};

TEST(Catalogue, RowsCarryTheirRoutingAndHeaderValues) {
  for (int r = 0; r < kTransactionCount; ++r) {
    const ExpectedRow& want = kRows[r];
    const TransactionDef& row = TransactionCatalogue[r];
    SCOPED_TRACE(want.code);
    EXPECT_EQ(row.transaction_code, want.code);
    EXPECT_STREQ(row.command_word, want.command_word);
    EXPECT_EQ(row.header_kind, want.header_kind);
    EXPECT_STREQ(row.version_text, want.version_text);
    EXPECT_EQ(row.prefix_length, want.prefix_length);
    EXPECT_EQ(row.address_group, want.address_group);
    EXPECT_EQ(row.param_group, want.param_group);
    EXPECT_EQ(row.establishment_count, want.establishment_count);
    // Every row uses kResponseCodeOffset, which is 8.
    EXPECT_EQ(row.response_code_offset, 8);
    ASSERT_EQ(row.const_count, want.consts.count);
    // A row with constants has a list pointer, and one without has nullptr.
    EXPECT_EQ(row.const_values == nullptr, want.consts.count == 0);
    for (int j = 0; j < want.consts.count; ++j) {
      EXPECT_STREQ(row.const_values[j], want.consts.values[j]) << j;
    }
  }
}

// The fields the exchange adds (901/902, 910 onward) are exactly those the
// request layout expects, and every layout has the fixed-role fields in place.
TEST(Catalogue, LayoutsMatchTheRowsAddedFields) {
  for (const TransactionDef& row : TransactionCatalogue) {
    SCOPED_TRACE(row.transaction_code);
    const RecordLayout& q = row.request_layout;
    std::set<int> added, expected;
    bool has011 = false, has383 = false;
    for (int i = 0; i < q.entry_count; ++i) {
      const FieldDef& d = q.entries[i];
      // Fields 900 to 998 of a request are the ones the row adds itself.
      if (d.field_number >= 900 && d.field_number < 999) added.insert(d.field_number);
      if (d.field_number == 11) {
        // Field 011 must be mandatory and one byte long at offset 0.
        has011 = d.record_offset == 0 && d.byte_length == 1 && d.field_type == kByteValue &&
                 d.presence == 0;
      }
      // Field 383 must be optional and not stored.
      if (d.field_number == 383) has383 = d.record_offset == -1 && d.presence == 1;
    }
    // The expected set is 901 up to 900 plus establishment_count, and 910 up to 909 plus
    // const_count: row 20, with one establishment and 7 constants, must have {901, 910, ..., 916}.
    for (int i = 0; i < row.establishment_count; ++i) expected.insert(901 + i);
    for (int j = 0; j < row.const_count; ++j) expected.insert(910 + j);
    EXPECT_EQ(added, expected);
    EXPECT_TRUE(has011);
    EXPECT_TRUE(has383);
    // The end entry 999 is mandatory in every request.
    EXPECT_EQ(q.entries[q.entry_count - 1].presence, 0);

    const RecordLayout& s = row.response_layout;
    bool has009 = false;
    for (int i = 0; i < s.entry_count; ++i) {
      const FieldDef& d = s.entries[i];
      if (d.field_number == 9) {
        // The response code 009 is two zero-filled bytes at response_code_offset, present in every
        // response.
        has009 = d.record_offset == row.response_code_offset && d.byte_length == 2 &&
                 d.field_type == kZeroFilled && d.presence == 0;
      }
      if (d.field_number == 30) {
        // Where 030 exists, it is sent only on a declined response.
        EXPECT_EQ(d.presence, -1);
      }
    }
    EXPECT_TRUE(has009);
  }
}

// Of each layout: entries, fixed length, repeat stride, repeat count offset,
// repeats at most.
using LayoutSizes = std::vector<int>;
struct ExpectedSizes {
  int code;
  LayoutSizes request;
  LayoutSizes response;
};

// Request and response sizes per row, in catalogue order. For example, 20 has 24 request entries,
// a fixed length of 64, 14-byte cheques, the count at 51 and at most 12 repeats, and its response
// has no group.
const ExpectedSizes kSizes[kTransactionCount] = {
    {14, {14, 45, 0, 0, 0}, {12, 230, 0, 0, 0}},
    {20, {24, 64, 14, 51, 12}, {34, 488, 0, 0, 0}},
    {31, {12, 78, 0, 0, 0}, {12, 230, 0, 0, 0}},
    {53, {12, 78, 0, 0, 0}, {12, 230, 0, 0, 0}},
    {66, {13, 80, 0, 0, 0}, {12, 230, 0, 0, 0}},
    {68, {13, 80, 0, 0, 0}, {12, 230, 0, 0, 0}},
    {52, {12, 86, 0, 0, 0}, {12, 230, 0, 0, 0}},
    {57, {10, 78, 0, 0, 0}, {13, 230, 0, 0, 0}},
    {58, {11, 78, 0, 0, 0}, {11, 230, 0, 0, 0}},
    {59, {12, 87, 0, 0, 0}, {9, 230, 0, 0, 0}},
    {109, {25, 100, 44, 99, 10}, {32, 280, 63, 279, 10}},
    {110, {10, 76, 0, 0, 0}, {31, 280, 63, 279, 10}},
    {41, {25, 100, 44, 99, 10}, {32, 280, 63, 279, 10}},
    {102, {12, 65, 13, 64, 10}, {20, 260, 38, 258, 10}},
    {105, {26, 100, 44, 99, 10}, {32, 280, 63, 279, 10}},
    {106, {12, 86, 0, 0, 0}, {11, 230, 0, 0, 0}},
    {107, {8, 76, 0, 0, 0}, {14, 525, 0, 0, 0}},
    {108, {8, 66, 0, 0, 0}, {12, 485, 0, 0, 0}},
    {121, {11, 77, 0, 0, 0}, {18, 231, 13, 230, 12}},
    {122, {16, 98, 0, 0, 0}, {19, 251, 0, 0, 0}},
    {123, {16, 98, 0, 0, 0}, {19, 251, 0, 0, 0}},
    {124, {16, 98, 0, 0, 0}, {19, 251, 0, 0, 0}},
    {125, {14, 98, 0, 0, 0}, {17, 251, 0, 0, 0}},
};

TEST(Catalogue, LayoutSizesMatchTheSizeTable) {
  for (int r = 0; r < kTransactionCount; ++r) {
    const ExpectedSizes& want = kSizes[r];
    const TransactionDef& row = TransactionCatalogue[r];
    SCOPED_TRACE(want.code);
    ASSERT_EQ(row.transaction_code, want.code);
    auto sizes_of = [](const RecordLayout& layout) {
      return LayoutSizes{layout.entry_count, layout.FixedLength(), layout.repeat_stride,
                         layout.repeat_count_offset, layout.max_repeats};
    };
    EXPECT_EQ(sizes_of(row.request_layout), want.request);
    EXPECT_EQ(sizes_of(row.response_layout), want.response);
  }
}

TEST(Catalogue, SharedLayoutsAreShared) {
  auto same = [](int a, int b) {
    // Shared layouts are the same arrays, compared by pointer rather than by contents.
    return TransactionCatalogue[a].request_layout.entries ==
               TransactionCatalogue[b].request_layout.entries &&
           TransactionCatalogue[a].response_layout.entries ==
               TransactionCatalogue[b].response_layout.entries;
  };
  EXPECT_TRUE(same(2, 3));    // 31, 53
  EXPECT_TRUE(same(4, 5));    // 66, 68
  EXPECT_TRUE(same(19, 20));  // 122, 123
  EXPECT_TRUE(same(19, 21));  // 122, 124
}

TEST(FindTransaction, UsesTheLowEightBitsOfTheCode) {
  // 270 and 14 - 256 share the low bits of 14 and find row 0, while 0, 15, -1 (low bits 255) and
  // 255 match no row.
  const std::pair<int32_t, int> cases[] = {
      {14, 0},       {20, 1}, {31, 2},  {109, 10}, {125, 22}, {270, 0},
      {14 - 256, 0}, {0, -1}, {15, -1}, {-1, -1},  {255, -1},
  };
  for (const auto& [code, row] : cases) EXPECT_EQ(FindTransaction(code), row) << code;
  for (int r = 0; r < kTransactionCount; ++r) {
    // Each code also finds its own row.
    EXPECT_EQ(FindTransaction(TransactionCatalogue[r].transaction_code), r);
  }
}

std::string CheckMessage(const TransactionDef& row) {
  // The shipped rows come first and pass, so any throw comes from the appended row.
  std::vector<TransactionDef> rows(TransactionCatalogue, TransactionCatalogue + kTransactionCount);
  rows.push_back(row);
  try {
    CheckCatalogue(rows.data(), static_cast<int>(rows.size()));
  } catch (const Err& e) {
    return e.what();
  }
  // When nothing is thrown, the message is empty.
  return "";
}

TEST(CheckCatalogue, ShippedCataloguePasses) { EXPECT_NO_THROW(CheckCatalogue()); }

TEST(CheckCatalogue, BoundariesAndMessages) {
  struct Case {
    const char* what;
    void (*apply)(TransactionDef&);
    const char* message;
  };
  const Case cases[] = {
      {"request repeats 32", [](TransactionDef& r) { r.request_layout.max_repeats = 32; }, ""},
      {"request repeats 33", [](TransactionDef& r) { r.request_layout.max_repeats = 33; },
       "\n*** Muitas Repeticoes(Pedido)!!!"},
      {"response repeats 32", [](TransactionDef& r) { r.response_layout.max_repeats = 32; }, ""},
      {"response repeats 33", [](TransactionDef& r) { r.response_layout.max_repeats = 33; },
       "\n*** Muitas Repeticoes(Resposta)!!!"},
      {"request sum 254",
       [](TransactionDef& r) {
         // Row 20 has 7 constants and 1 establishment, so the entry count becomes 246 for a sum of
         // 254, which passes; 247 makes 255, which fails.
         r.request_layout.entry_count = 254 - r.const_count - r.establishment_count;
       },
       ""},
      {"request sum 255",
       [](TransactionDef& r) {
         r.request_layout.entry_count = 255 - r.const_count - r.establishment_count;
       },
       "\n*** Muitos Campos(Pedido)!!!"},
      {"response entries 254", [](TransactionDef& r) { r.response_layout.entry_count = 254; }, ""},
      {"response entries 255", [](TransactionDef& r) { r.response_layout.entry_count = 255; },
       "\n*** Muitos Campos(Resposta)!!!"},
      {"first failing test wins",
       [](TransactionDef& r) {
         r.response_layout.max_repeats = 33;
         // Both limits are broken, but response repeats are checked before the request field
         // count, so that message wins.
         r.request_layout.entry_count = 300;
       },
       "\n*** Muitas Repeticoes(Resposta)!!!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TransactionDef row = TransactionCatalogue[1];  // 20: has consts and a group
    c.apply(row);
    EXPECT_EQ(CheckMessage(row), c.message);
  }
}

}  // namespace
}  // namespace zemb
