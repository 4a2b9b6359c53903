/*
 * Checks request building against sample catalogue rows: header bytes, record offsets, the map's
 * final key order and each refusal message, using maps shaped as the reader leaves them.
 */
#include "zemb/transactions/request_message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "testing/sample_requests.h"
#include "zemb/core/errors.h"

namespace zemb {
namespace {

using testing::Hex;
const TransactionDef& Row(int code) { return testing::RowOf(code); }

struct Line {
  int field;
  int occurrence;
  std::string text;
};

// A request as the reader leaves it: lines in file order, the command word
// picked out, the establishment texts set.
FieldMap Request(const char* command_word, const std::vector<Line>& lines) {
  FieldMap map;
  map.command_word = command_word;
  map.request_number = 42;
  for (const Line& l : lines) map.AddText(l.field, l.occurrence, l.text);
  map.establishment_texts[0] = "12345678";
  map.establishment_texts[1] = "123456000000000";
  return map;
}

// Six lines, so padding added later starts at occurrence 6; the establishment texts are not
// entries.
FieldMap Request31(const char* command_word = "CRT") {
  return Request(command_word, {{0, 0, command_word},
                                {1, 0, "42"},
                                {11, 0, "31"},
                                {3, 0, "1500"},
                                {98, 0, "4111111111111111=2512"},
                                {999, 0, ""}});
}

// Takes the map by value, so each call builds from a fresh copy; an empty result means nothing was
// thrown.
std::string Error(FieldMap map, const TransactionDef& row) {
  try {
    BuildRequestMessage(map, row, 0);
  } catch (const Erro& e) {
    return e.what();
  }
  return "";
}

TEST(BuildRequestMessage, CardTransaction31) {
  FieldMap map = Request31();
  const ByteBuffer message = BuildRequestMessage(map, Row(31), 5);
  EXPECT_EQ(message.used, 86u);
  EXPECT_EQ(message.capacity, 86u);
  // Header bytes: kind, 1, code 31 (0x1f), the row's version byte, counter 5, then 78 (0x4e),
  // which is 86 minus the 8 header bytes, and a high byte of 0.
  EXPECT_EQ(Hex(message.bytes(), 8), "0a011f44054e0000");
  const uint8_t* record = message.bytes() + 8;
  EXPECT_EQ(Hex(record, 8), "1f4d000000001500");                        // 011, 910, 003
  EXPECT_EQ(std::string(record + 8, record + 12), "4111");              // 098
  EXPECT_EQ(std::string(record + 45, record + 54), "123456780");        // 901, 911
  EXPECT_EQ(std::string(record + 54, record + 69), "123456000000000");  // 902
  EXPECT_EQ(message.data[86], 0);
  // The map now holds the additions, sorted.
  std::vector<int> keys;
  for (const FieldEntry& e : map.entries()) keys.push_back(e.key);
  // Keys are the field times 1000 plus the occurrence, so field 1 occurrence 0 is 1000.
  EXPECT_EQ(keys, (std::vector<int>{0, 1000, 3000, 11000, 98000, 901000, 902000, 910000, 911000,
                                    999000}));
}

TEST(BuildRequestMessage, PrefixedChequeTransaction14) {
  // clang-format off
  FieldMap map = Request("chq", {{0, 0, "chq"},   {1, 0, "7"},      {11, 0, "14"},
                                 {3, 0, "2500"},  {7, 0, "A123"},   {8, 0, "1"},
                                 {33, 0, "1"},    {34, 0, "2"},     {38, 0, "1"},
                                 {999, 0, ""}});
  // clang-format on
  const ByteBuffer message = BuildRequestMessage(map, Row(14), 200);
  EXPECT_EQ(message.used, 93u);
  // Row 14 has a 40-byte prefix, zero here, so the header starts at byte 40.
  EXPECT_EQ(Hex(message.bytes(), 40), std::string(80, '0'));
  // Counter 200 is 0xc8; the record is 45 (0x2d) bytes, which is 93 minus 48.
  EXPECT_EQ(Hex(message.bytes() + 40, 8), "03010e44c82d0000");
  const uint8_t* record = message.bytes() + 48;
  EXPECT_EQ(record[0], 14);
  EXPECT_EQ(std::string(record + 23, record + 31), "12345678");  // 901
  EXPECT_EQ(std::string(record + 39, record + 41), "RM");        // 911, 910
}

TEST(BuildRequestMessage, ChequeTransaction20HeaderAndLength) {
  std::vector<Line> lines = {{0, 0, "CHQ"}, {1, 0, "9"},  {11, 0, "20"}, {3, 0, "100"}, {6, 0, "1"},
                             {7, 0, "B1"},  {14, 0, "1"}, {42, 0, "2"},  {999, 0, ""}};
  for (int o = 1; o <= 2; ++o) {
    // Two occurrences of the repeating group 43 to 48.
    lines.push_back({43, o, std::string(30, '0')});
    lines.push_back({44, o, "1"});
    lines.push_back({45, o, "2"});
    lines.push_back({46, o, "0"});
    lines.push_back({47, o, "0"});
    lines.push_back({48, o, "0"});
  }
  FieldMap map = Request("CHQ", lines);
  const ByteBuffer message = BuildRequestMessage(map, Row(20), 1);
  EXPECT_EQ(message.used, 8u + 64 + 28);
  // Length 0x5c is 92, the record's 64 + 28 bytes; code 20 is 0x14.
  EXPECT_EQ(Hex(message.bytes(), 8), "030114ff015c0000");
  EXPECT_EQ(Hex(message.bytes() + 8 + 9, 6), "017100440000");  // 910 to 914
}

TEST(BuildRequestMessage, RecordLengthAboveOneByte) {
  std::vector<Line> lines = {{0, 0, "CRT"},  {1, 0, "1"},   {11, 0, "109"}, {3, 0, "1"},
                             {98, 0, "4"},   {301, 0, "1"}, {302, 0, "1"},  {304, 0, "1"},
                             {312, 0, "10"}, {999, 0, ""}};
  for (int o = 1; o <= 10; ++o) {
    // Ten occurrences of ten fields push the record to 540 bytes.
    for (int f : {313, 314, 315, 316, 317, 318, 321, 323, 326, 327}) lines.push_back({f, o, "1"});
  }
  FieldMap map = Request("CRT", lines);
  const ByteBuffer message = BuildRequestMessage(map, Row(109), 0);
  EXPECT_EQ(message.used, 8u + 540);
  EXPECT_EQ(message.capacity, 8u + 540);
  // 540 is 0x21c, so the low byte is 1c and the high byte 02: the only case here that needs the
  // second length byte.
  EXPECT_EQ(Hex(message.bytes(), 8), "0a016d44001c0200");
}

TEST(BuildRequestMessage, RefusedBeforePacking) {
  // The command word is compared without case, so lowercase passes.
  EXPECT_EQ(Error(Request31("crt"), Row(31)), "");
  EXPECT_EQ(Error(Request31("CHQ"), Row(31)), "*ZEMB* Campo [000-000 = CHQ] invalido");
  FieldMap no_word = Request31();
  no_word.command_word.clear();
  EXPECT_EQ(Error(no_word, Row(31)), "*ZEMB* Campo [000-000 = ] invalido");
  // A command word that is valid for one row is refused for another.
  EXPECT_EQ(Error(Request31("CRT"), Row(14)), "*ZEMB* Campo [000-000 = CRT] invalido");

  // 31 adds four fields: 252 entries leave no room, 251 do.
  auto padded = [](int count) {
    FieldMap map = Request31();
    for (int i = map.count(); i < count; ++i) map.AddText(500, i, "x");
    return map;
  };
  EXPECT_EQ(Error(padded(252), Row(31)), "*ZEMB* NUMERO DE CAMPOS EXCEDIDO!");
  // 251 entries pass the count check, so the packing's own refusal shows: the first padding entry
  // is field 500 occurrence 6, after Request31's six lines.
  EXPECT_EQ(Error(padded(251), Row(31)), "*ZEMB* Campo [500-006] invalido");
}

TEST(BuildRequestMessage, ServerFieldsCollideWithRequestLines) {
  FieldMap with901 = Request31();
  with901.AddText(901, 3, "99999999");
  // The packing refuses a map whose request line sits under a server field, and names that field
  // at occurrence 000.
  EXPECT_EQ(Error(with901, Row(31)), "*ZEMB* Campo [901-000] invalido");
  FieldMap with910 = Request31();
  with910.AddText(910, 0, "X");
  EXPECT_EQ(Error(with910, Row(31)), "*ZEMB* Campo [910-000] invalido");
  // Without establishment texts the fields are reported missing.
  FieldMap no_texts = Request31();
  no_texts.establishment_texts[0].reset();
  no_texts.establishment_texts[1].reset();
  EXPECT_EQ(Error(no_texts, Row(31)), "*ZEMB* Campo(s) [901-000],[902-000] faltando");
}

TEST(MessageHeader, VersionTextAndLength) {
  EXPECT_EQ(VersionByte("68"), 68);
  EXPECT_EQ(VersionByte("0xff"), 255);
  // A leading zero reads as octal, so 010 is 8.
  EXPECT_EQ(VersionByte("010"), 8);
  // 0x1FF is 511; only its low byte, 255, is kept.
  EXPECT_EQ(VersionByte("0x1FF"), 255);
  EXPECT_EQ(VersionByte(""), 0);
  // Code 125 is 0x7d; counter 255 and length 0x1234, stored as 34 12, show that every byte is
  // passed through.
  const MessageHeader header = MessageHeader::For(Row(125), 255, 0x1234);
  EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(&header), 8), "0a017d44ff341200");
  EXPECT_EQ(header.RecordLength(), 0x1234);
}

}  // namespace
}  // namespace zemb
