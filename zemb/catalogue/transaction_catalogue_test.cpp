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
  return def.fieldType == CharAndDigits ? def.byteLength + 1 : def.byteLength;
}

// Pairs of field numbers whose bytes may overlap in one layout.
using Overlaps = std::set<std::pair<int, int>>;

// Returns every broken invariant of `layout`, one text each; empty when sound.
std::vector<std::string> LayoutProblems(const RecordLayout& layout, bool request,
                                        const Overlaps& allowed = {}) {
  std::vector<std::string> problems;
  auto report = [&problems](const char* format, int a, int b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    problems.emplace_back(text);
  };
  const int n = layout.entryCount;
  if (layout.entries == nullptr || n < 3) {
    report("too few entries: %d", n);
    return problems;
  }
  const FieldDef* e = layout.entries;
  const bool group = layout.HasGroup();
  if (!group && (layout.repeatStride || layout.repeatCountOffset || layout.maxRepeats)) {
    report("partial group columns", 0);
  }
  if (e[0].fieldNumber != 0 || e[1].fieldNumber != 1 || e[n - 1].fieldNumber != 999) {
    report("first entries %d, %d or last entry not 000, 001, 999", e[0].fieldNumber,
           e[1].fieldNumber);
  }
  for (int i : {0, 1, n - 1}) {
    if (e[i].recordOffset != -1 || e[i].fieldType != Absent) {
      report("entry %03d stored or typed", e[i].fieldNumber);
    }
  }
  const int fixed = layout.FixedLength();
  if (fixed <= 0) report("fixed length %d", fixed);

  int lowestGroupField = 1000;
  int lowestGroupOffset = 1 << 30;
  int countEntries = 0;
  for (int i = 0; i < n; ++i) {
    const FieldDef& d = e[i];
    if (i > 0 && d.fieldNumber <= e[i - 1].fieldNumber) {
      report("field %03d after %03d", d.fieldNumber, e[i - 1].fieldNumber);
    }
    if (d.fieldNumber < 0 || d.fieldNumber > 999) report("field number %d", d.fieldNumber);
    const bool typeOk =
        request ? (d.fieldType >= 0 && d.fieldType <= 11 && d.fieldType != 6 && d.fieldType != 7)
                : (d.fieldType == 0 || d.fieldType == 1 || d.fieldType == 2 ||
                   d.fieldType == 4 || d.fieldType == 5);
    if (!typeOk) report("field %03d has type %d", d.fieldNumber, d.fieldType);
    const bool presenceOk = request ? (d.presence == 0 || d.presence == 1)
                                    : (d.presence >= -1 && d.presence <= 1);
    if (!presenceOk) report("field %03d has presence %d", d.fieldNumber, d.presence);
    if (d.inGroup != 0 && d.inGroup != 1) report("field %03d inGroup %d", d.fieldNumber, d.inGroup);
    if (d.inGroup && !group) report("group field %03d without a group", d.fieldNumber);
    if (d.inGroup) lowestGroupField = std::min(lowestGroupField, d.fieldNumber);
    if (i == n - 1) continue;
    if (d.recordOffset == -1) {
      if (d.byteLength != 0 || d.fieldType != Absent) {
        report("unstored field %03d has length or type", d.fieldNumber);
      }
      continue;
    }
    if (d.fieldType == Absent || d.byteLength <= 0 || d.recordOffset < 0) {
      report("stored field %03d has no type, length or offset", d.fieldNumber);
      continue;
    }
    if ((d.fieldType == ByteValue || d.fieldType == Character) && d.byteLength != 1) {
      report("one-byte field %03d has length %d", d.fieldNumber, d.byteLength);
    }
    if (d.inGroup && d.fieldType != ChequeGroup) {
      lowestGroupOffset = std::min(lowestGroupOffset, d.recordOffset);
      if (d.recordOffset < fixed || d.recordOffset + StoredSize(d) > fixed + layout.repeatStride) {
        report("group field %03d outside the first repetition", d.fieldNumber);
      }
    } else if (d.recordOffset + StoredSize(d) > fixed) {
      report("field %03d ends after the fixed length %d", d.fieldNumber, fixed);
    }
    if (group && d.recordOffset == layout.repeatCountOffset) {
      ++countEntries;
      if (d.fieldType != ByteValue || d.inGroup) {
        report("count field %03d is not a plain ByteValue", d.fieldNumber);
      }
    }
    for (int j = 0; j < i; ++j) {
      const FieldDef& o = e[j];
      if (o.recordOffset < 0) continue;
      const bool sameArea = (o.inGroup != 0) == (d.inGroup != 0) || o.fieldType == ChequeGroup ||
                            d.fieldType == ChequeGroup;
      const bool apart = o.recordOffset + StoredSize(o) <= d.recordOffset ||
                         d.recordOffset + StoredSize(d) <= o.recordOffset;
      if (sameArea && !apart && !allowed.count({o.fieldNumber, d.fieldNumber})) {
        report("fields %03d and %03d overlap", o.fieldNumber, d.fieldNumber);
      }
    }
  }
  if (group) {
    if (countEntries != 1) report("%d entries at the count offset", countEntries);
    for (int i = 0; i < n; ++i) {
      if (e[i].recordOffset == layout.repeatCountOffset && e[i].fieldNumber >= lowestGroupField) {
        report("count field %03d not below the group", e[i].fieldNumber);
      }
    }
    if (lowestGroupOffset != 1 << 30 && lowestGroupOffset != fixed) {
      report("group starts at %d, not at the fixed length", lowestGroupOffset);
    }
    if (layout.repeatCountOffset >= fixed) report("count offset %d", layout.repeatCountOffset);
  }
  return problems;
}

Overlaps AllowedResponseOverlaps(int code) {
  if (code >= 121 && code <= 125) return {{30, 97}, {30, 100}};
  if (code == 109) return {{13, 300}};
  return {};
}

TEST(LayoutInvariants, ShippedCatalogueMeetsThem) {
  for (const TransactionDef& row : TransactionCatalogue) {
    SCOPED_TRACE(row.transactionCode);
    EXPECT_THAT(LayoutProblems(row.requestLayout, true), IsEmpty());
    EXPECT_THAT(LayoutProblems(row.responseLayout, false,
                               AllowedResponseOverlaps(row.transactionCode)),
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
  const Damage damages[] = {
      {"offset shifted onto a neighbour", 2, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[2].recordOffset = 3; }},
      {"two entries swapped", 2, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { std::swap(e[3], e[4]); }},
      {"field number repeated", 2, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[3].fieldNumber = e[2].fieldNumber; }},
      {"field past the end", 2, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[2].byteLength = 80; }},
      {"end entry missing", 2, true,
       [](std::vector<FieldDef>&, RecordLayout& l) { --l.entryCount; }},
      {"end entry stored", 2, false,
       [](std::vector<FieldDef>& e, RecordLayout& l) { e[l.entryCount - 1].recordOffset = 0; }},
      {"response type 10", 2, false,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[3].fieldType = SpaceFilled; }},
      {"group placed inside the fixed part", 10, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[9].recordOffset = 95; }},
      {"count field not a byte", 10, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[8].fieldType = ZeroFilled; }},
      {"count offset moved", 10, true,
       [](std::vector<FieldDef>&, RecordLayout& l) { l.repeatCountOffset = 98; }},
      {"group field past its stride", 10, true,
       [](std::vector<FieldDef>&, RecordLayout& l) { l.repeatStride = 40; }},
      {"response group field overlap", 10, false,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[16].recordOffset = 283; }},
      {"group flag without a group", 2, true,
       [](std::vector<FieldDef>& e, RecordLayout&) { e[3].inGroup = 1; }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    const TransactionDef& row = TransactionCatalogue[d.row];
    RecordLayout layout = d.request ? row.requestLayout : row.responseLayout;
    std::vector<FieldDef> entries(layout.entries, layout.entries + layout.entryCount);
    d.apply(entries, layout);
    layout.entries = entries.data();
    const std::vector<std::string> problems =
        LayoutProblems(layout, d.request, AllowedResponseOverlaps(row.transactionCode));
    EXPECT_THAT(problems, Not(IsEmpty()));
  }
}

TEST(LayoutInvariants, OverlapsOnlyWhereAllowed) {
  // Without its allowance the response of 109 shows its one overlap.
  EXPECT_THAT(LayoutProblems(TransactionCatalogue[10].responseLayout, false),
              ElementsAre("fields 013 and 300 overlap"));
  EXPECT_THAT(LayoutProblems(TransactionCatalogue[18].responseLayout, false),
              ElementsAre("fields 030 and 097 overlap", "fields 030 and 100 overlap"));
}

const char* const kL1[] = {"M", "R"};
const char* const kL2[] = {"0171", "00", "68", "000", "000", "M", "R"};
const char* const kL3[] = {"M", "0"};
const char* const kL4[] = {"M"};

struct ExpectedList {
  const char* const* values;
  int count;
};
constexpr ExpectedList L1{kL1, 2}, L2{kL2, 7}, L3{kL3, 2}, L4{kL4, 1}, kNone{nullptr, 0};

struct ExpectedRow {
  int code;
  const char* commandWord;
  int headerKind;
  const char* versionText;
  int prefixLength;
  int addressGroup;
  int paramGroup;
  ExpectedList consts;
  int establishmentCount;
};

const ExpectedRow kRows[kTransactionCount] = {
    { 14, "CHQ",  3,   "68", 40, 0, 0, L1   , 1},
    { 20, "CHQ",  3, "0xff",  0, 1, 1, L2   , 1},
    { 31, "CRT", 10,   "68",  0, 2, 2, L3   , 2},
    { 53, "CRT", 10,   "68",  0, 2, 2, L3   , 2},
    { 66, "CRT", 10,   "68",  0, 2, 2, L3   , 2},
    { 68, "CRT", 10,   "68",  0, 2, 2, L3   , 2},
    { 52, "CRT", 10,   "68",  0, 2, 2, kNone, 2},
    { 57, "CRT", 10,   "68",  0, 2, 2, L3   , 1},
    { 58, "CRT", 10,   "68",  0, 2, 2, L3   , 1},
    { 59, "CRT", 10,   "68",  0, 2, 2, L3   , 1},
    {109, "CRT", 10,   "68",  0, 2, 2, L4   , 2},
    {110, "CRT", 10,   "68",  0, 2, 2, L4   , 2},
    { 41, "CRT", 10,   "68",  0, 2, 2, L4   , 2},
    {102, "CRT", 10,   "68",  0, 2, 2, L4   , 2},
    {105, "CRT", 10,   "68",  0, 2, 2, L4   , 2},
    {106, "CRT", 10,   "68",  0, 2, 2, kNone, 2},
    {107, "CRT", 10,   "68",  0, 2, 2, kNone, 2},
    {108, "CRT", 10,   "68",  0, 2, 2, kNone, 2},
    {121, "CRT", 10,   "68",  0, 2, 2, L4   , 2},
    {122, "CRT", 10,   "68",  0, 2, 2, L4   , 2},
    {123, "CRT", 10,   "68",  0, 2, 2, L4   , 2},
    {124, "CRT", 10,   "68",  0, 2, 2, L4   , 2},
    {125, "CRT", 10,   "68",  0, 2, 2, L4   , 2},
};

TEST(Catalogue, RowsCarryTheirRoutingAndHeaderValues) {
  for (int r = 0; r < kTransactionCount; ++r) {
    const ExpectedRow& want = kRows[r];
    const TransactionDef& row = TransactionCatalogue[r];
    SCOPED_TRACE(want.code);
    EXPECT_EQ(row.transactionCode, want.code);
    EXPECT_STREQ(row.commandWord, want.commandWord);
    EXPECT_EQ(row.headerKind, want.headerKind);
    EXPECT_STREQ(row.versionText, want.versionText);
    EXPECT_EQ(row.prefixLength, want.prefixLength);
    EXPECT_EQ(row.addressGroup, want.addressGroup);
    EXPECT_EQ(row.paramGroup, want.paramGroup);
    EXPECT_EQ(row.establishmentCount, want.establishmentCount);
    EXPECT_EQ(row.responseCodeOffset, 8);
    ASSERT_EQ(row.constCount, want.consts.count);
    EXPECT_EQ(row.constValues == nullptr, want.consts.count == 0);
    for (int j = 0; j < want.consts.count; ++j) {
      EXPECT_STREQ(row.constValues[j], want.consts.values[j]) << j;
    }
  }
}

// The fields the exchange adds (901/902, 910 onward) are exactly those the
// request layout expects, and every layout has the fixed-role fields in place.
TEST(Catalogue, LayoutsMatchTheRowsAddedFields) {
  for (const TransactionDef& row : TransactionCatalogue) {
    SCOPED_TRACE(row.transactionCode);
    const RecordLayout& q = row.requestLayout;
    std::set<int> added, expected;
    bool has011 = false, has383 = false;
    for (int i = 0; i < q.entryCount; ++i) {
      const FieldDef& d = q.entries[i];
      if (d.fieldNumber >= 900 && d.fieldNumber < 999) added.insert(d.fieldNumber);
      if (d.fieldNumber == 11) {
        has011 = d.recordOffset == 0 && d.byteLength == 1 && d.fieldType == ByteValue &&
                 d.presence == 0;
      }
      if (d.fieldNumber == 383) has383 = d.recordOffset == -1 && d.presence == 1;
    }
    for (int i = 0; i < row.establishmentCount; ++i) expected.insert(901 + i);
    for (int j = 0; j < row.constCount; ++j) expected.insert(910 + j);
    EXPECT_EQ(added, expected);
    EXPECT_TRUE(has011);
    EXPECT_TRUE(has383);
    EXPECT_EQ(q.entries[q.entryCount - 1].presence, 0);

    const RecordLayout& s = row.responseLayout;
    bool has009 = false;
    for (int i = 0; i < s.entryCount; ++i) {
      const FieldDef& d = s.entries[i];
      if (d.fieldNumber == 9) {
        has009 = d.recordOffset == row.responseCodeOffset && d.byteLength == 2 &&
                 d.fieldType == ZeroFilled && d.presence == 0;
      }
      if (d.fieldNumber == 30) {
        EXPECT_EQ(d.presence, -1);
      }
    }
    EXPECT_TRUE(has009);
  }
}

struct ExpectedSizes {
  int code;
  int requestEntries, requestFixed, requestStride, requestCountOffset, requestMax;
  int responseEntries, responseFixed, responseStride, responseCountOffset, responseMax;
};

const ExpectedSizes kSizes[kTransactionCount] = {
    { 14, 14,  45,  0,   0,  0, 12, 230,  0,   0,  0},
    { 20, 24,  64, 14,  51, 12, 34, 488,  0,   0,  0},
    { 31, 12,  78,  0,   0,  0, 12, 230,  0,   0,  0},
    { 53, 12,  78,  0,   0,  0, 12, 230,  0,   0,  0},
    { 66, 13,  80,  0,   0,  0, 12, 230,  0,   0,  0},
    { 68, 13,  80,  0,   0,  0, 12, 230,  0,   0,  0},
    { 52, 12,  86,  0,   0,  0, 12, 230,  0,   0,  0},
    { 57, 10,  78,  0,   0,  0, 13, 230,  0,   0,  0},
    { 58, 11,  78,  0,   0,  0, 11, 230,  0,   0,  0},
    { 59, 12,  87,  0,   0,  0,  9, 230,  0,   0,  0},
    {109, 25, 100, 44,  99, 10, 32, 280, 63, 279, 10},
    {110, 10,  76,  0,   0,  0, 31, 280, 63, 279, 10},
    { 41, 25, 100, 44,  99, 10, 32, 280, 63, 279, 10},
    {102, 12,  65, 13,  64, 10, 20, 260, 38, 258, 10},
    {105, 26, 100, 44,  99, 10, 32, 280, 63, 279, 10},
    {106, 12,  86,  0,   0,  0, 11, 230,  0,   0,  0},
    {107,  8,  76,  0,   0,  0, 14, 525,  0,   0,  0},
    {108,  8,  66,  0,   0,  0, 12, 485,  0,   0,  0},
    {121, 11,  77,  0,   0,  0, 18, 231, 13, 230, 12},
    {122, 16,  98,  0,   0,  0, 19, 251,  0,   0,  0},
    {123, 16,  98,  0,   0,  0, 19, 251,  0,   0,  0},
    {124, 16,  98,  0,   0,  0, 19, 251,  0,   0,  0},
    {125, 14,  98,  0,   0,  0, 17, 251,  0,   0,  0},
};

TEST(Catalogue, LayoutSizesMatchTheSizeTable) {
  for (int r = 0; r < kTransactionCount; ++r) {
    const ExpectedSizes& want = kSizes[r];
    const TransactionDef& row = TransactionCatalogue[r];
    SCOPED_TRACE(want.code);
    ASSERT_EQ(row.transactionCode, want.code);
    const RecordLayout& q = row.requestLayout;
    EXPECT_EQ(q.entryCount, want.requestEntries);
    EXPECT_EQ(q.FixedLength(), want.requestFixed);
    EXPECT_EQ(q.repeatStride, want.requestStride);
    EXPECT_EQ(q.repeatCountOffset, want.requestCountOffset);
    EXPECT_EQ(q.maxRepeats, want.requestMax);
    const RecordLayout& s = row.responseLayout;
    EXPECT_EQ(s.entryCount, want.responseEntries);
    EXPECT_EQ(s.FixedLength(), want.responseFixed);
    EXPECT_EQ(s.repeatStride, want.responseStride);
    EXPECT_EQ(s.repeatCountOffset, want.responseCountOffset);
    EXPECT_EQ(s.maxRepeats, want.responseMax);
  }
}

TEST(Catalogue, SharedLayoutsAreShared) {
  auto same = [](int a, int b) {
    return TransactionCatalogue[a].requestLayout.entries ==
               TransactionCatalogue[b].requestLayout.entries &&
           TransactionCatalogue[a].responseLayout.entries ==
               TransactionCatalogue[b].responseLayout.entries;
  };
  EXPECT_TRUE(same(2, 3));    // 31, 53
  EXPECT_TRUE(same(4, 5));    // 66, 68
  EXPECT_TRUE(same(19, 20));  // 122, 123
  EXPECT_TRUE(same(19, 21));  // 122, 124
}

TEST(FindTransaction, UsesTheLowEightBitsOfTheCode) {
  const std::pair<int32_t, int> cases[] = {
      {14, 0}, {20, 1}, {31, 2}, {109, 10}, {125, 22}, {270, 0}, {14 - 256, 0},
      {0, -1}, {15, -1}, {-1, -1}, {255, -1},
  };
  for (const auto& [code, row] : cases) EXPECT_EQ(FindTransaction(code), row) << code;
  for (int r = 0; r < kTransactionCount; ++r) {
    EXPECT_EQ(FindTransaction(TransactionCatalogue[r].transactionCode), r);
  }
}

std::string CheckMessage(const TransactionDef& row) {
  std::vector<TransactionDef> rows(TransactionCatalogue, TransactionCatalogue + kTransactionCount);
  rows.push_back(row);
  try {
    CheckCatalogue(rows.data(), static_cast<int>(rows.size()));
  } catch (const Err& e) {
    return e.what();
  }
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
      {"request repeats 32", [](TransactionDef& r) { r.requestLayout.maxRepeats = 32; }, ""},
      {"request repeats 33", [](TransactionDef& r) { r.requestLayout.maxRepeats = 33; },
       "\n*** Muitas Repeticoes(Pedido)!!!"},
      {"response repeats 32", [](TransactionDef& r) { r.responseLayout.maxRepeats = 32; }, ""},
      {"response repeats 33", [](TransactionDef& r) { r.responseLayout.maxRepeats = 33; },
       "\n*** Muitas Repeticoes(Resposta)!!!"},
      {"request sum 254",
       [](TransactionDef& r) { r.requestLayout.entryCount = 254 - r.constCount - r.establishmentCount; },
       ""},
      {"request sum 255",
       [](TransactionDef& r) { r.requestLayout.entryCount = 255 - r.constCount - r.establishmentCount; },
       "\n*** Muitos Campos(Pedido)!!!"},
      {"response entries 254", [](TransactionDef& r) { r.responseLayout.entryCount = 254; }, ""},
      {"response entries 255", [](TransactionDef& r) { r.responseLayout.entryCount = 255; },
       "\n*** Muitos Campos(Resposta)!!!"},
      {"first failing test wins",
       [](TransactionDef& r) {
         r.responseLayout.maxRepeats = 33;
         r.requestLayout.entryCount = 300;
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
