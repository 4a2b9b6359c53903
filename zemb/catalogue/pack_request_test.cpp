/*
 * Drives PackRequest and CheckComplete on requests built from the sample data, then compares the
 * record bytes, the returned length or the exact text of the thrown Erro. Pack wraps each call so
 * that its result is either a length or a message. Helpers such as Request31 and Request109 copy a
 * complete sample request, drop or add lines and sort it again, since PackRequest takes a sorted
 * map. Repeating-group cases follow row 109 and cheque cases row 20, and MissingFieldsMessage is
 * also driven on its own to check that its text stays inside its room.
 */
#include "zemb/catalogue/pack_request.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "testing/sample_requests.h"
#include "zemb/core/errors.h"

namespace zemb {
namespace {

using testing::CompleteRequest;
using testing::Hex;
// Looks up the catalogue row of a transaction code through the sample-data helper.
const TransactionDef& Row(int code) { return testing::RowOf(code); }

struct Packed {
  std::vector<uint8_t> record;
  // Stays -1 when PackRequest threw, since the length is only assigned on return.
  int32_t length = -1;
  std::string error;
};

// Packs into an area of exactly MaxLength bytes, so that a write past it is
// caught by the sanitizers.
Packed Pack(const FieldMap& map, const RecordLayout& layout) {
  Packed p;
  // Zero-filled as PackRequest requires; bytes it does not write keep their zero, which the tail
  // check below relies on.
  p.record.assign(static_cast<size_t>(layout.MaxLength()), 0);
  try {
    p.length = PackRequest(map, p.record.data(), p.record.size(), layout);
  } catch (const Erro& e) {
    p.error = e.what();
  }
  return p;
}

struct CompleteCase {
  int code;
  int repeats;
  int length;
  std::vector<std::pair<int, const char*>> bytes;  // offset, expected hex
};

// One expected hex run, used at several offsets and rows.
const std::string k902Hex = "313233343536303030303030303030";

TEST(PackRequest, CompleteRequestOfEveryTransaction) {
  const std::string s902 = k902Hex;
  // One case per catalogue row: the repetition count for the sample request, the expected record
  // length, and hex runs expected at given offsets, so bytes not listed are not compared. Length
  // example: row 20 with 2 repeats is 64 + 2 * 14 = 92, and row 109 is 100 + 2 * 44 = 188.
  const CompleteCase cases[] = {
      {14,
       0,
       45,
       {{0, "0e000000000030"},
        {7, "03300340"},
        {11, "303030303030303030303338"},
        {23, "3132333435363738"},
        {31, "5800000000007001"},
        {39, "524d00000080"}}},
      {20,
       2,
       92,
       {{0, "14"},
        {1, "3132333435363738"},
        {9, "01710044000000004d"},
        {18, "000000000030"},
        {24, "5800000000007001"},
        {32, "52000060"},
        {36, "303030303030303030303030303134"},
        {51, "02"},
        {52, "000000000000000000000007"},
        {64, "0000000000000000012300000045"},
        {78, "0000000000000000012300000045"}}},
      {31,
       0,
       78,
       {{0, "1f4d000000000030"},
        {8, "54393820"},
        {44, "20"},
        {45, "3132333435363738"},
        {53, "30"},
        {54, s902.c_str()},
        {69, "ab10000000000000"},
        {77, "00"}}},
      {53, 0, 78, {{0, "354d000000000030"}, {53, "30"}, {69, "ab10000000000000"}}},
      {66, 0, 80, {{0, "424d000000000030"}, {53, "30"}, {69, "1200ab10000000000000"}, {79, "00"}}},
      {68, 0, 80, {{0, "444d"}, {69, "1200ab10000000000000"}}},
      {52,
       0,
       86,
       {{0, "3400000000000030"},
        {45, "3132333435363738"},
        {56, "00000260"},
        {63, "0000000270000250"},
        {71, s902.c_str()}}},
      {57,
       0,
       78,
       {{0, "394d"},
        {45, "313233343536373830"},
        {54, "4e3700000000000000000000000000"},
        {69, "000000000000000000"}}},
      {58, 0, 78, {{0, "3a4d"}, {54, "4e3700000000000000000000000000"}, {69, "ab10000000000000"}}},
      {59, 0, 87, {{0, "3b4d"}, {69, "ab1000000000000000ab99000000000000"}, {86, "00"}}},
      {109,
       2,
       188,
       {{0, "6d4d54393820"},
        {39, "3132333435363738"},
        {64, "303230303030303030333031"},
        {87, "000000003040000000000030"},
        {99, "02"},
        {100, "000031316130303030303030303033313531366100000000003181"},
        {127, "32713261000000003231000000003211"},
        {143, "61"},
        {144, "0000313262"},
        {187, "62"}}},
      {110,
       0,
       76,
       {{0, "6e4d54393820"},
        {38, "203132333435363738"},
        {47, "00313233"},
        {64, "303030303030303030333030"}}},
      {41,
       2,
       188,
       {{0, "294d"},
        {64, "303030303030303030333030"},
        {76, "0000000000"},
        {81, "000000000030000000003040000000000020"},
        {99, "02"},
        {100, "0000313161"},
        {144, "0000313262"}}},
      {102,
       2,
       91,
       {{0, "664d"}, {64, "0200000000003181000000003231"}, {78, "00000000003182000000003232"}}},
      {105,
       2,
       188,
       {{0, "694d"},
        {64, "303230303030303030333031"},
        {81, "000000000030000000003040000000000020"},
        {99, "02"},
        {100, "0000313161"},
        {187, "62"}}},
      {106,
       0,
       86,
       {{0, "6a00000000000030"},
        {8, "00"},
        {45, "3132333435363738000509"},
        {63, "0000000270000250"},
        {71, s902.c_str()}}},
      {107, 0, 76, {{0, "6b0054393820"}, {39, "3132333435363738"}, {48, s902.c_str()}, {63, "00"}}},
      {108, 0, 66, {{0, "6c00"}, {2, "00"}, {64, "3235"}}},
      {121, 0, 77, {{0, "794d000000000030"}, {69, "0000028000"}}},
      {122,
       0,
       98,
       {{0, "7a4d"},
        {69, "000002800000024012"},
        {78, "00"},
        {79, "000000000020"},
        {85, "ab10000000000000"},
        {93, "0030303239"}}},
      {123, 0, 98, {{0, "7b4d"}, {77, "12"}}},
      {124, 0, 98, {{0, "7c4d"}, {77, "12"}}},
      {125,
       0,
       98,
       {{0, "7d4d"}, {69, "000000000000000012"}, {79, "000000000020"}, {94, "30303239"}}},
  };
  // Keeps the table in step with the catalogue, so a row added without a case fails here.
  ASSERT_EQ(std::size(cases), static_cast<size_t>(kTransactionCount));
  for (const CompleteCase& c : cases) {
    SCOPED_TRACE(c.code);
    const TransactionDef& row = Row(c.code);
    const Packed p = Pack(CompleteRequest(row, c.repeats), row.request_layout);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.length, c.length);
    for (const auto& [offset, hex] : c.bytes) {
      const size_t n = std::strlen(hex) / 2;
      // Guards the compare so that a wrong offset in the table fails cleanly instead of reading
      // past the vector.
      ASSERT_LE(offset + n, p.record.size());
      EXPECT_EQ(Hex(p.record.data() + offset, n), hex) << "at " << offset;
    }
    // Nothing is written past the record length.
    for (size_t i = static_cast<size_t>(c.length); i < p.record.size(); ++i) {
      // Bytes from the returned length up to MaxLength must keep their zero fill, so no field or
      // repetition spilled past the record length.
      ASSERT_EQ(p.record[i], 0) << "at " << i;
    }
  }
}

// A request of 31 with some lines changed: `drop` removes every line of a
// field, `extra` adds lines.
FieldMap Request31(std::vector<int> drop, std::vector<std::tuple<int, int, const char*>> extra) {
  // Starts from the complete sample request of 31 with no repetitions, which packs without error
  // in the first test.
  FieldMap full = CompleteRequest(Row(31), 0);
  FieldMap map;
  for (const FieldEntry& e : full.entries()) {
    bool dropped = false;
    // A field number in `drop` removes every occurrence line of that field.
    for (int f : drop) dropped = dropped || e.field == f;
    if (!dropped) map.AddText(e.field, e.occurrence, e.text);
  }
  for (const auto& [f, o, v] : extra) map.AddText(f, o, v);
  // The extra lines were appended at the end, so sorting restores the order PackRequest requires.
  map.SortByKey();
  return map;
}

// Each case gives the exact message. An invalid entry names its field and occurrence with three
// digits each unless wider, as in [1000-000]. A duplicate of a non-group field is reported at
// occurrence 000. Fields the row adds itself, such as 901 and 910, are rejected when they come in
// the request. Missing fields are listed together in field order.
TEST(PackRequest, FieldMessagesOfTransaction31) {
  const RecordLayout& layout = Row(31).request_layout;
  struct Case {
    const char* what;
    FieldMap map;
    const char* error;
  };
  Case cases[] = {
      {"field not in the layout", Request31({}, {{12, 0, "1"}}), "*ZEMB* Campo [012-000] invalido"},
      {"field not in the layout, occurrence kept", Request31({}, {{12, 4, "1"}}),
       "*ZEMB* Campo [012-004] invalido"},
      {"field beyond the last entry", Request31({}, {{1000, 0, "1"}}),
       "*ZEMB* Campo [1000-000] invalido"},
      {"same field at occurrences 0 and 1", Request31({3}, {{3, 0, "1"}, {3, 1, "2"}}),
       "*ZEMB* Campo [003-000] invalido"},
      {"901 in the request as well", Request31({}, {{901, 5, "99"}}),
       "*ZEMB* Campo [901-000] invalido"},
      {"910 in the request as well", Request31({}, {{910, 0, "X"}}),
       "*ZEMB* Campo [910-000] invalido"},
      {"end line missing", Request31({999}, {}), "*ZEMB* Campo(s) [999-000] faltando"},
      {"two fields missing", Request31({3, 98}, {}),
       "*ZEMB* Campo(s) [003-000],[098-000] faltando"},
      {"optional fields left out", Request31({10, 383}, {}), ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Packed p = Pack(c.map, layout);
    EXPECT_EQ(p.error, c.error);
    // Only a passing case checks the length: 78, the fixed length of 31, which has no group.
    if (c.error[0] == '\0') {
      EXPECT_EQ(p.length, 78);
    }
  }
}

TEST(PackRequest, LongValuesStayInsideTheirFields) {
  const std::string huge(600, '9');
  // Five fields get 600-character values, and packing must cut each one to its width without error
  // and without touching its neighbours.
  FieldMap map = Request31({3, 10, 98, 901, 902}, {{3, 0, huge.c_str()},
                                                   {10, 0, huge.c_str()},
                                                   {98, 0, huge.c_str()},
                                                   {901, 0, huge.c_str()},
                                                   {902, 0, huge.c_str()}});
  const Packed p = Pack(map, Row(31).request_layout);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(Hex(p.record.data(), 2), "1f4d");
  EXPECT_EQ(p.record[53], '0');  // 911 between 901 and 902
  // Bytes 2 to 7 hold only as much of a long value as fits there.
  EXPECT_EQ(Hex(p.record.data() + 2, 6), "999999999999");
  EXPECT_EQ(Hex(p.record.data() + 69, 8), "9999999999999999");
  // The last byte of the fixed length stays zero, so the long value stopped at its width.
  EXPECT_EQ(p.record[77], 0);
}

// Transaction 109: `count` in field 312, then the group lines given.
FieldMap Request109(const char* count, std::vector<std::tuple<int, int, const char*>> group,
                    std::vector<std::tuple<int, int, const char*>> extra = {}) {
  FieldMap full = CompleteRequest(Row(109), 0);
  FieldMap map;
  for (const FieldEntry& e : full.entries()) {
    // Fields 312 to 328, the count and the group lines, are removed so that each case supplies its
    // own.
    if (e.field >= 312 && e.field <= 328) continue;
    map.AddText(e.field, e.occurrence, e.text);
  }
  map.AddText(312, 0, count);
  for (const auto& [f, o, v] : group) map.AddText(f, o, v);
  for (const auto& [f, o, v] : extra) map.AddText(f, o, v);
  map.SortByKey();
  return map;
}

// The group lines of 109 for occurrences first..last, with or without 328.
std::vector<std::tuple<int, int, const char*>> Group109(int first, int last, bool with328,
                                                        int skip_field = 0,
                                                        int skip_occurrence = 0) {
  // The ten group fields that every repetition must have; 328 is the optional one, added for each
  // repetition only when with328 is set.
  static const int kMandatory[] = {313, 314, 315, 316, 317, 318, 321, 323, 326, 327};
  std::vector<std::tuple<int, int, const char*>> lines;
  for (int o = first; o <= last; ++o) {
    for (int f : kMandatory) {
      // Leaves out the single line of skip_field at skip_occurrence to make a repetition
      // incomplete; the default 0, 0 removes nothing, and first > last yields no lines at all.
      if (f == skip_field && o == skip_occurrence) continue;
      lines.emplace_back(f, o, "1");
    }
    if (with328) lines.emplace_back(328, o, "Z");
  }
  return lines;
}

// The length is the fixed 100 plus count times 44: 3 repetitions give 232, 10 give 540 and 1 gives
// 144. A count above max_repeats 10 is rejected with its value shown, and a line beyond the count
// is invalid. Occurrences 0 and 1 both land on the first repetition, so giving both is a
// duplicate, reported at 001. An optional 328 given for one repetition becomes required for every
// other one. A count of 0 still reports the ten mandatory group fields as missing at occurrence
// 000.
TEST(PackRequest, RepeatingGroupOfTransaction109) {
  const RecordLayout& layout = Row(109).request_layout;
  auto with = [](std::vector<std::tuple<int, int, const char*>> a,
                 std::vector<std::tuple<int, int, const char*>> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    FieldMap map;
    int length;
    const char* error;
  };
  Case cases[] = {
      {"three repetitions", Request109("3", Group109(1, 3, true)), 232, ""},
      {"ten repetitions", Request109("10", Group109(1, 10, false)), 540, ""},
      {"eleven announced", Request109("11", Group109(1, 3, true)), 0,
       "*ZEMB* Campo [312-000 = 11] invalido"},
      {"two hundred announced", Request109("200", {}), 0, "*ZEMB* Campo [312-000 = 200] invalido"},
      {"occurrence beyond the count", Request109("2", with(Group109(1, 2, true), {{313, 3, "1"}})),
       0, "*ZEMB* Campo [313-003] invalido"},
      // clang-format off
      {"occurrence 0 is the first repetition",
       Request109("1", with(Group109(2, 1, false), {{313, 0, "1"}, {314, 1, "1"}, {315, 1, "1"},
                                                    {316, 1, "1"}, {317, 1, "1"}, {318, 1, "1"},
                                                    {321, 1, "1"}, {323, 1, "1"}, {326, 1, "1"},
                                                    {327, 1, "1"}})),
       144, ""},
      // clang-format on
      {"occurrences 0 and 1 collide", Request109("1", with(Group109(1, 1, false), {{313, 0, "1"}})),
       0, "*ZEMB* Campo [313-001] invalido"},
      {"a repetition missing", Request109("3", Group109(1, 3, false, 313, 2)), 0,
       "*ZEMB* Campo(s) [313-002] faltando"},
      {"optional 328 for one repetition only",
       Request109("3", with(Group109(1, 3, false), {{328, 1, "Z"}})), 0,
       "*ZEMB* Campo(s) [328-002],[328-003] faltando"},
      {"a count of 0 cannot complete the group", Request109("0", {}), 0,
       "*ZEMB* Campo(s) [313-000],[314-000],[315-000],[316-000],[317-000],[318-000],"
       "[321-000],[323-000],[326-000],[327-000] faltando"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Packed p = Pack(c.map, layout);
    EXPECT_EQ(p.error, c.error);
    if (c.error[0] == '\0') {
      EXPECT_EQ(p.length, c.length);
    }
  }

  // 003-002 alone is field 003; with 003-000 as well it is a duplicate.
  FieldMap alone = Request109("1", Group109(1, 1, false));
  // Adds field 003 at occurrence 2 beside the 003-000 line the sample already has.
  FieldMap both = Request109("1", Group109(1, 1, false), {{3, 2, "7"}});
  FieldMap moved;
  for (const FieldEntry& e : alone.entries()) {
    // Moves the only 003 line to occurrence 2; outside the group the occurrence does not make it
    // another field, so the map still packs.
    moved.AddText(e.field, e.field == 3 ? 2 : e.occurrence, e.text);
  }
  moved.SortByKey();
  EXPECT_EQ(Pack(moved, layout).error, "");
  // Both lines reach the same non-group field, so the second one is a duplicate, reported at
  // occurrence 000.
  EXPECT_EQ(Pack(both, layout).error, "*ZEMB* Campo [003-000] invalido");
}

TEST(PackRequest, GroupValuesLandAtTheirRepetition) {
  const RecordLayout& layout = Row(109).request_layout;
  // Count 3 and no group lines yet; those are added below with values that differ per repetition.
  FieldMap map = Request109("3", {}, {});
  // Give each repetition distinct values; add lines in reverse order.
  FieldMap full;
  for (const FieldEntry& e : map.entries()) full.AddText(e.field, e.occurrence, e.text);
  // Lines are added from repetition 3 down to 1, so only SortByKey puts them in order.
  for (int o = 3; o >= 1; --o) {
    for (int f : {313, 314, 315, 316, 317, 318, 321, 323, 326, 327}) {
      // Values are 33, 22 and 11 for repetitions 3, 2 and 1.
      full.AddText(f, o, std::to_string(o * 11));
    }
  }
  full.SortByKey();
  const Packed p = Pack(full, layout);
  ASSERT_EQ(p.error, "");
  ASSERT_EQ(p.length, 232);
  for (int k = 0; k < 3; ++k) {
    // Repetition k starts at the fixed length 100 plus k times the stride 44.
    const uint8_t* rep = p.record.data() + 100 + 44 * k;
    const int v = (k + 1) * 11;
    char expected[16];
    // Field 313 packs the value as digits into four bytes, so 11 reads back as hex 00000011.
    std::snprintf(expected, sizeof expected, "0000%04d", v);
    EXPECT_EQ(Hex(rep, 4), expected) << k;  // 313 packed digits
    // Field 314 keeps one character, the first digit of the value: '1' for 11 and '3' for 33.
    EXPECT_EQ(rep[4], '0' + (v / 10));      // 314 character
    // The last byte of each repetition, left for 328, stays zero because 328 was not given.
    EXPECT_EQ(rep[43], 0) << k;             // 328 not given
  }
}

TEST(CheckComplete, ExtraRepetitionsOfAnUnstoredEntryPass) {
  // Transaction 20 with one cheque: 044 given for repetitions 1 and 2.
  const RecordLayout& layout = Row(20).request_layout;
  // One repetition set per layout entry, each with bit 0 set, so every entry is given for the
  // first repetition.
  std::vector<uint32_t> sets(layout.entry_count, 1u);
  sets[14] = 0;  // 383, optional
  sets[9] = 3u;  // 044
  // A required set of 1u asks for bit 0 alone; entry 9 also has bit 1, which is more than asked
  // for and passes.
  EXPECT_NO_THROW(CheckComplete(sets.data(), layout, 1u));
  // Now bit 0 is missing, and the message names it as occurrence 001.
  sets[9] = 2u;  // 044 only for repetition 2
  try {
    CheckComplete(sets.data(), layout, 1u);
    ADD_FAILURE() << "no error";
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "*ZEMB* Campo(s) [044-001] faltando");
  }
}

TEST(MissingFieldsMessage, StaysWithinItsRoom) {
  MissingFieldsMessage message;
  EXPECT_TRUE(message.empty());
  // 200 items, far more than fit in the 1024-character room.
  for (int i = 0; i < 200; ++i) message.Add(i, 0);
  const std::string text = message.Finish();
  // A 16-character prefix, 99 items of 9 characters, 98 commas and the 9-character ending make
  // 1014. A 100th item would bring the finished text to 1024, which does not fit, so it and every
  // later item are dropped.
  EXPECT_EQ(text.size(), 1014u);
  EXPECT_EQ(text.rfind("*ZEMB* Campo(s) [000-000],[001-000],", 0), 0u);
  // The last item kept is [098-000], the 99th.
  EXPECT_EQ(text.substr(text.size() - 18), "[098-000] faltando");
  // The finished text must also fit inside an Erro.
  EXPECT_LT(text.size(), static_cast<size_t>(Erro::kCapacity));
}

TEST(PackRequest, ChequeTransactionPacksEveryCheque) {
  const TransactionDef& row = Row(20);
  // One cheque, and the maximum of 12.
  for (int n : {1, 12}) {
    SCOPED_TRACE(n);
    const Packed p = Pack(CompleteRequest(row, n), row.request_layout);
    ASSERT_EQ(p.error, "");
    // The fixed length 64 plus 14 bytes per cheque: 78 for one cheque and 232 for twelve.
    EXPECT_EQ(p.length, 64 + 14 * n);
    // The last cheque's 14 bytes hold the sample cheque value, so the last repetition was packed
    // too.
    EXPECT_EQ(Hex(p.record.data() + 64 + 14 * (n - 1), 14), "0000000000000000012300000045");
  }
  FieldMap thirteen = CompleteRequest(row, 12);
  FieldMap map;
  for (const FieldEntry& e : thirteen.entries()) {
    // Field 042 is set to 13, one above the max_repeats of 12 for row 20, and the message shows
    // that value.
    map.AddText(e.field, e.occurrence, e.field == 42 ? "13" : e.text);
  }
  map.SortByKey();
  EXPECT_EQ(Pack(map, row.request_layout).error, "*ZEMB* Campo [042-000 = 13] invalido");
}

}  // namespace
}  // namespace zemb
