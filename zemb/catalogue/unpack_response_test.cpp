/*
 * Checks UnpackResponse and IsApproved against the shipped catalogue. Tests build zero-filled
 * answer records sized from each row's response layout, set the code and count bytes, unpack them,
 * and compare the resulting field list or single fields found by number and occurrence. Further
 * cases cover the approval codes, count byte clamping, declined and approved fields sharing bytes,
 * records shorter than the layout or filled with 0xFF, and overflow of the map's capacity.
 */
#include "zemb/catalogue/unpack_response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zemb/core/errors.h"

namespace zemb {
namespace {

// Returns the first catalogue row with this transaction code. An unknown code records a test
// failure and falls back to row 0, so the test continues instead of crashing.
const TransactionDef& Row(int code) {
  for (const TransactionDef& row : TransactionCatalogue) {
    if (row.transaction_code == code) return row;
  }
  ADD_FAILURE() << "no row " << code;
  return TransactionCatalogue[0];
}

// A zero-filled answer record of the row's largest size with the response
// code and, for a layout with a group, the count byte set.
std::vector<uint8_t> Answer(const TransactionDef& row, const char* code, int count = 0) {
  // MaxLength sizes the record for the largest repetition count, so every group offset lies inside
  // it.
  std::vector<uint8_t> record(static_cast<size_t>(row.response_layout.MaxLength()), 0);
  std::memcpy(record.data() + row.response_code_offset, code, 2);
  if (row.response_layout.HasGroup()) {
    record[static_cast<size_t>(row.response_layout.repeat_count_offset)] =
        static_cast<uint8_t>(count);
  }
  return record;
}

// The fields between 001 and 999 as "fff" or, with an occurrence, "fff-ooo".
std::string Fields(const FieldMap& map) {
  std::string out;
  // Skips entry 000, entry 001 and the end entry, which each test checks separately.
  for (int i = 2; i + 1 < map.count(); ++i) {
    const FieldEntry& e = map.entry(i);
    char token[16];
    if (e.occurrence == 0) {
      std::snprintf(token, sizeof token, "%03d", e.field);
    } else {
      std::snprintf(token, sizeof token, "%03d-%03d", e.field, e.occurrence);
    }
    if (!out.empty()) out += ' ';
    out += token;
  }
  return out;
}

// Null when no entry has this field and occurrence. The pointer refers into the map and is valid
// only until the map next changes.
const std::string* Find(const FieldMap& map, int field, int occurrence) {
  for (const FieldEntry& e : map.entries()) {
    if (e.field == field && e.occurrence == occurrence) return &e.text;
  }
  return nullptr;
}

int Unpack(FieldMap& map, const std::vector<uint8_t>& record, const TransactionDef& row) {
  // A name width of 6 makes request number 42 appear as "000042" in entry 001.
  return UnpackResponse(map, record.data(), record.size(), row, 6);
}

struct ClassCase {
  int code;
  const char* approved;  // fields read from an approved answer, count byte 2
  const char* declined;  // from a declined one
};

TEST(UnpackResponse, FieldsOfEveryResponseLayoutByClass) {
  // Each string lists fields in layout order. Group fields appear twice, as -001 and -002, because
  // Answer sets the count byte to 2. Field 030 appears only in declined answers.
  const ClassCase cases[] = {
      {14, "003 009 012 013 022 023 032 370", "003 009 012 013 022 023 030 032 370"},
      {20,
       "003 009 012 013 022 023 032 100 101 102 103 104 105 106 107 108 109 110 111 112 "
       "113 114 115 116 117 118 119 120 370 371",
       "003 009 012 013 022 023 030 032 370 371"},
      {31, "003 009 012 013 022 023 032 370", "003 009 012 013 022 023 030 032 370"},
      {53, "003 009 012 013 022 023 032 370", "003 009 012 013 022 023 030 032 370"},
      {66, "003 009 012 013 022 023 032 370", "003 009 012 013 022 023 030 032 370"},
      {68, "003 009 012 013 022 023 032 370", "003 009 012 013 022 023 030 032 370"},
      {52, "003 009 012 013 022 023 032 370", "003 009 012 013 022 023 030 032 370"},
      {57, "009 012 013 022 023 032 095 096 097", "009 012 013 022 023 030 032"},
      {58, "009 012 013 022 023 032 097", "009 012 013 022 023 030 032"},
      {59, "009 012 013 022 023 032", "009 012 013 022 023 032"},
      {109,
       "003 009 012 013 022 023 032 097 100 300 304 312 313-001 313-002 314-001 314-002 "
       "315-001 315-002 316-001 316-002 317-001 317-002 318-001 318-002 319-001 319-002 "
       "320-001 320-002 321-001 321-002 322-001 322-002 324-001 324-002 325-001 325-002 "
       "326-001 326-002 327-001 327-002 328-001 328-002 370",
       "003 009 012 013 022 023 030 032 097 100 325-001 325-002 370"},
      {110,
       "003 009 012 013 022 023 032 097 100 304 312 313-001 313-002 314-001 314-002 "
       "315-001 315-002 316-001 316-002 317-001 317-002 318-001 318-002 319-001 319-002 "
       "320-001 320-002 321-001 321-002 322-001 322-002 324-001 324-002 325-001 325-002 "
       "326-001 326-002 327-001 327-002 328-001 328-002 370",
       "003 009 012 013 022 023 030 032 097 100 370"},
      {41,
       "002 003 009 012 013 022 023 032 097 100 304 312 313-001 313-002 314-001 314-002 "
       "315-001 315-002 316-001 316-002 317-001 317-002 318-001 318-002 319-001 319-002 "
       "320-001 320-002 321-001 321-002 322-001 322-002 324-001 324-002 325-001 325-002 "
       "326-001 326-002 327-001 327-002 328-001 328-002 370",
       "002 003 009 012 013 022 023 030 032 097 100 370"},
      {102,
       "009 012 013 022 023 032 312 317-001 317-002 318-001 318-002 319-001 319-002 "
       "320-001 320-002 321-001 321-002 322-001 322-002 324-001 324-002 325-001 325-002 "
       "370",
       "009 012 013 022 023 030 032 370"},
      {105,
       "002 003 009 012 013 022 023 032 097 100 304 312 313-001 313-002 314-001 314-002 "
       "315-001 315-002 316-001 316-002 317-001 317-002 318-001 318-002 319-001 319-002 "
       "320-001 320-002 321-001 321-002 322-001 322-002 324-001 324-002 325-001 325-002 "
       "326-001 326-002 327-001 327-002 328-001 328-002 370",
       "002 003 009 012 013 022 023 030 032 097 100 370"},
      {106, "003 009 012 022 023 032 370", "003 009 012 022 023 030 032 370"},
      {107, "009 012 013 022 023 032 100 307 308 370",
       "009 012 013 022 023 030 032 100 307 308 370"},
      {108, "009 012 013 022 023 032 350 370", "009 012 013 022 023 030 032 370"},
      {121,
       "003 009 012 013 017 018-001 018-002 019-001 019-002 021-001 021-002 022 023 032 "
       "097 100 370",
       "003 009 012 022 023 030 032 370"},
      {122, "003 009 012 013 018 019 021 022 023 024 028 032 097 100 370",
       "003 009 012 021 022 023 024 028 030 032 370"},
      {123, "003 009 012 013 018 019 021 022 023 024 028 032 097 100 370",
       "003 009 012 021 022 023 024 028 030 032 370"},
      {124, "003 009 012 013 018 019 021 022 023 024 028 032 097 100 370",
       "003 009 012 021 022 023 024 028 030 032 370"},
      {125, "003 009 012 013 018 019 021 022 023 032 097 100 370",
       "003 009 012 021 022 023 030 032 370"},
  };
  // Ensures the table has one case per catalogue row. Rows with no shared transaction code are
  // then all covered, since Row finds each case's code.
  ASSERT_EQ(std::size(cases), static_cast<size_t>(kTransactionCount));
  for (const ClassCase& c : cases) {
    const TransactionDef& row = Row(c.code);
    for (bool approved : {true, false}) {
      SCOPED_TRACE(std::to_string(c.code) + (approved ? " approved" : " declined"));
      FieldMap map;
      map.request_number = 42;
      // A stale entry, left to show that UnpackResponse clears the map first.
      map.AddText(3, 0, "request entry, replaced");
      // "05" is neither 0 nor 26 to 28, so it declines every transaction.
      const int n = Unpack(map, Answer(row, approved ? "00" : "05", 2), row);
      EXPECT_EQ(n, map.count());
      EXPECT_EQ(Fields(map), approved ? c.approved : c.declined);
      ASSERT_GE(map.count(), 3);
      EXPECT_EQ(map.entry(0).field, 0);
      EXPECT_EQ(map.entry(0).text, row.command_word);
      EXPECT_EQ(map.entry(1).field, 1);
      EXPECT_EQ(map.entry(1).text, "000042");
      const FieldEntry& last = map.entry(map.count() - 1);
      EXPECT_EQ(last.field, 999);
      EXPECT_EQ(last.occurrence, 999);
      EXPECT_EQ(last.text, "");
      const std::string* code = Find(map, 9, 0);
      ASSERT_NE(code, nullptr);
      // Field 009 carries the two code bytes as text, which shows where the code was read from.
      EXPECT_EQ(*code, approved ? "00" : "05");
    }
  }
}

TEST(UnpackResponse, ApprovalRule) {
  struct Case {
    int response_code;
    int transaction;
    bool approved;
  };
  // Each code from 26 to 28 is checked against transactions inside and outside the approving set,
  // along with the neighbours 25 and 29 and the codes 0 and 99.
  const Case cases[] = {
      {0, 31, true},    {5, 31, false},   {27, 31, false}, {26, 121, false}, {27, 109, true},
      {26, 41, true},   {28, 102, true},  {27, 105, true}, {26, 110, true},  {28, 109, true},
      {25, 109, false}, {29, 109, false}, {0, 20, true},   {99, 14, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsApproved(c.response_code, c.transaction), c.approved)
        << c.response_code << " for " << c.transaction;
  }
  // In the record: 27 admits the approved-only 300 of 109 and the declined
  // message of 31.
  FieldMap map;
  Unpack(map, Answer(Row(109), "27", 1), Row(109));
  EXPECT_NE(Find(map, 300, 0), nullptr);
  EXPECT_EQ(Find(map, 30, 0), nullptr);
  Unpack(map, Answer(Row(31), "27"), Row(31));
  EXPECT_NE(Find(map, 30, 0), nullptr);
  // Only the low four bits of each code byte count; zero bytes approve.
  Unpack(map, Answer(Row(109), "\x02\x07", 1), Row(109));
  EXPECT_NE(Find(map, 300, 0), nullptr);
  // Two zero bytes give code 0, which approves, so the declined-only field 030 is absent.
  Unpack(map, Answer(Row(31), std::string(2, '\0').c_str()), Row(31));
  EXPECT_EQ(Find(map, 30, 0), nullptr);
}

TEST(UnpackResponse, CountByteOfTransaction121) {
  const TransactionDef& row = Row(121);
  struct Case {
    int count;
    const char* text;
    int occurrences;
  };
  for (const Case& c :
       {Case{0, "000", 1}, Case{3, "003", 3}, Case{15, "015", 12}, Case{255, "255", 12}}) {
    SCOPED_TRACE(c.count);
    std::vector<uint8_t> record = Answer(row, "00", c.count);
    // Field 018 of repetition k+1 sits at 231 + 13*k. Writing k+1 there lets the last repetition's
    // 018 read back its own occurrence number.
    for (int k = 0; k < 12; ++k) record[231 + 13 * k] = static_cast<uint8_t>(k + 1);  // 018
    FieldMap map;
    Unpack(map, record, row);
    ASSERT_NE(Find(map, 17, 0), nullptr);
    EXPECT_EQ(*Find(map, 17, 0), c.text);
    for (int field : {18, 19, 21}) {
      int seen = 0;
      for (const FieldEntry& e : map.entries()) {
        if (e.field == field) {
          ++seen;
          EXPECT_EQ(e.occurrence, seen);
        }
      }
      EXPECT_EQ(seen, c.occurrences) << field;
    }
    char third[4];
    std::snprintf(third, sizeof third, "%03d", c.occurrences);
    EXPECT_EQ(*Find(map, 18, c.occurrences), third);
  }
}

TEST(UnpackResponse, DeclinedMessageOverlapsApprovedFields) {
  const TransactionDef& row = Row(121);
  std::vector<uint8_t> record = Answer(row, "05", 3);
  const char text[] = "XSALDO INSUFICIENTE";
  // The declined message 030 starts at 159 and covers the same bytes as approved fields.
  std::memcpy(record.data() + 159, text, sizeof text - 1);
  FieldMap map;
  Unpack(map, record, row);
  ASSERT_NE(Find(map, 30, 0), nullptr);
  EXPECT_EQ(*Find(map, 30, 0), text);
  EXPECT_EQ(Find(map, 97, 0), nullptr);
  EXPECT_EQ(Find(map, 100, 0), nullptr);
  EXPECT_EQ(Find(map, 18, 1), nullptr);

  // Offset 8 holds the response code, and "00" turns the same bytes into an approved answer.
  std::memcpy(record.data() + 8, "00", 2);
  Unpack(map, record, row);
  EXPECT_EQ(Find(map, 30, 0), nullptr);
  ASSERT_NE(Find(map, 97, 0), nullptr);
  // Field 097 starts one byte after 030 and is 13 bytes long, so it drops the leading X.
  EXPECT_EQ(*Find(map, 97, 0), "SALDO INSUFIC");
}

TEST(UnpackResponse, DeclinedAnswerStillReadsAlwaysGroupFields) {
  const TransactionDef& row = Row(109);
  std::vector<uint8_t> record = Answer(row, "05", 3);
  // The stride for 109 is 63, so 325 of repetition 3 lies at 335 + 63*2 = 461.
  std::memcpy(record.data() + 335 + 63 * 2, "AB", 2);  // 325 of repetition 3
  FieldMap map;
  Unpack(map, record, row);
  // Field 325 has presence 0 in 109's layout, so it is read from declined answers for every
  // repetition too.
  EXPECT_EQ(Fields(map), "003 009 012 013 022 023 030 032 097 100 325-001 325-002 325-003 370");
  EXPECT_EQ(*Find(map, 325, 3), "AB");
  EXPECT_EQ(*Find(map, 13, 0), "0000000000");
}

// Every byte 0xFF, and answers shorter than the layout: decoded from inside
// the record only (the sanitizers watch the exactly sized buffers).
TEST(UnpackResponse, HostileAnswersStayInsideTheRecord) {
  for (const TransactionDef& row : TransactionCatalogue) {
    SCOPED_TRACE(row.transaction_code);
    const RecordLayout& layout = row.response_layout;
    std::vector<uint8_t> full(static_cast<size_t>(layout.MaxLength()), 0xFF);
    FieldMap map;
    const int n = Unpack(map, full, row);
    EXPECT_EQ(n, map.count());
    EXPECT_LE(n, FieldMap::kCapacity);
    if (layout.HasGroup()) {
      int repeats = 0;
      for (const FieldEntry& e : map.entries())
        repeats = std::max(repeats, e.occurrence == 999 ? 0 : e.occurrence);
      EXPECT_LE(repeats, layout.max_repeats);
    }
    // Sizes 0, 9 and 10 cut through or just past the code bytes at 8 and 9. FixedLength - 1 cuts
    // the last fixed field.
    for (size_t size :
         {size_t{0}, size_t{9}, size_t{10}, static_cast<size_t>(layout.FixedLength() - 1)}) {
      std::vector<uint8_t> short_record(size, 0xFF);
      FieldMap m;
      EXPECT_NO_THROW(UnpackResponse(m, short_record.data(), short_record.size(), row, 6));
      ASSERT_NE(Find(m, 9, 0), nullptr);
      if (size < 10) {
        // With 9 bytes, code byte 8 is 0xFF and byte 9 reads as zero, giving "\xFF". With no
        // bytes, both read as zero, giving "".
        EXPECT_EQ(*Find(m, 9, 0), size == 9 ? "\xFF" : "");
      }
    }
  }
  // 255 in every byte of 109: the count byte gives 10 repetitions.
  std::vector<uint8_t> record(static_cast<size_t>(Row(109).response_layout.MaxLength()), 0xFF);
  FieldMap map;
  Unpack(map, record, Row(109));
  EXPECT_NE(Find(map, 325, 10), nullptr);
  EXPECT_EQ(Find(map, 325, 11), nullptr);
}

// A layout with more repetitions than any shipped one: 255 entries before the
// end entry are the most a map takes.
TEST(UnpackResponse, TooManyFieldsFails) {
  static const FieldDef kEntries[] = {
      {0, -1, 0, kAbsent, 0, 0},      {1, -1, 0, kAbsent, 0, 0},
      {9, 8, 2, kZeroFilled, 0, 0},   {10, 10, 1, kByteValue, 0, 0},
      {11, 0, 1, kByteValue, 0, 0},   {12, 1, 1, kByteValue, 0, 0},
      {13, 2, 1, kByteValue, 0, 0},   {101, 11, 1, kByteValue, 1, 0},
      {102, 12, 1, kByteValue, 1, 0}, {103, 13, 1, kByteValue, 1, 0},
      {104, 14, 1, kByteValue, 1, 0}, {105, 15, 1, kByteValue, 1, 0},
      {106, 16, 1, kByteValue, 1, 0}, {107, 17, 1, kByteValue, 1, 0},
      {108, 18, 1, kByteValue, 1, 0}, {999, -1, 11, kAbsent, 0, 0},
  };
  TransactionDef row = TransactionCatalogue[2];
  // Keeps the rest of catalogue row 2, such as its command word, and swaps in a made-up layout
  // with eight group entries.
  row.response_layout = RecordLayout{kEntries, 16, 8, 10, 32};
  std::vector<uint8_t> record(static_cast<size_t>(row.response_layout.MaxLength()), 0);
  // Field 010 reads the count byte at offset 10. The tally is 000 and 001, five single fields and
  // eight group fields per repetition.
  record[10] = 31;  // 2 + 5 + 8 x 31 = 255 entries, then 999
  FieldMap map;
  EXPECT_EQ(Unpack(map, record, row), 256);
  EXPECT_EQ(map.entry(255).field, 999);
  // 32 repetitions would make 2 + 5 + 8 x 32 = 263 entries, so the throw comes when the map holds
  // 255.
  record[10] = 32;
  try {
    Unpack(map, record, row);
    ADD_FAILURE() << "no error";
  } catch (const Erro& e) {
    EXPECT_STREQ(e.what(), "*ZEMB* NUMERO DE CAMPOS EXCEDIDO!");
  }
  EXPECT_EQ(map.count(), 255);
}

}  // namespace
}  // namespace zemb
