/*
 * Checks each field type of PackValue against the exact bytes it should write. Guard bytes on both
 * sides show that nothing around the field changes. Checks that UnpackValue gives the expected
 * text by type without reading the byte after the field. Checks that packing and unpacking the
 * packed types gives back the value. Cases are tables traced one by one with SCOPED_TRACE.
 */
#include "zemb/catalogue/field_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zemb {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

FieldDef Def(int32_t type, int32_t length) {
  // Only byte_length and field_type vary; the codec reads no other member, so the first two values
  // and the trailing zeros do not affect these tests.
  return FieldDef{40, 10, length, static_cast<FieldType>(type), 0, 0};
}

struct PackCase {
  const char* name;
  int32_t type;
  int32_t length;
  std::string value;
  // Its size also sets how many bytes are compared, so an empty expected asserts that nothing at
  // all was written.
  Bytes expected;  // exactly the bytes written; everything around stays
};

TEST(PackValueTest, WritesFieldBytesOnly) {
  const PackCase cases[] = {
      {"zero-filled short", kZeroFilled, 6, "123", Text("000123")},
      {"zero-filled long keeps the end", kZeroFilled, 6, "12345678", Text("345678")},
      {"zero-filled exact", kZeroFilled, 3, "abc", Text("abc")},
      {"packed digits", kPackedDigits, 3, "12345", {0x01, 0x23, 0x45}},
      {"packed digits long", kPackedDigits, 3, "1234567", {0x23, 0x45, 0x67}},
      {"packed hex constant", kPackedHex, 2, "0171", {0x01, 0x71}},
      {"packed hex lower case, short", kPackedHex, 2, "ab", {0xAB, 0x00}},
      {"packed hex non-digit", kPackedHex, 2, "1G", {0x10, 0x00}},
      {"packed hex odd length", kPackedHex, 2, "ABC", {0xAB, 0xC0}},
      {"packed hex long", kPackedHex, 1, "12345", {0x12}},
      {"byte value", kByteValue, 1, "68", {0x44}},
      {"byte value wraps", kByteValue, 1, "300", {0x2C}},
      {"byte value no digits", kByteValue, 1, "abc", {0x00}},
      {"byte value negative", kByteValue, 1, "-1", {0xFF}},
      {"byte value blanks and trailing junk", kByteValue, 1, "  +12x", {0x0C}},
      {"byte value huge", kByteValue, 1, "99999999999999999999999999", {0xFF}},  // 10^26-1 mod 256
      {"character", kCharacter, 1, "M", {0x4D}},
      {"character takes the first only", kCharacter, 1, "MX", {0x4D}},
      {"char and digits",
       kCharAndDigits,
       7,
       "V12345678901234",
       {'V', 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34}},
      {"char and digits short", kCharAndDigits, 3, "X12", {'X', 0x00, 0x00, 0x12}},
      {"space-filled", kSpaceFilled, 5, "ABC", Text("ABC  ")},
      {"space-filled long is cut", kSpaceFilled, 3, "ABCDEF", Text("ABC")},
      {"nul-filled", kNulFilled, 5, "ABC", {'A', 'B', 'C', 0, 0}},
      {"nul-filled long is cut", kNulFilled, 2, "ABCDEF", Text("AB")},
      {"absent writes nothing", kAbsent, 4, "123", {}},
      {"cheque group writes nothing", kChequeGroup, 12, "123", {}},
      {"zero length writes nothing", kZeroFilled, 0, "123", {}},
      {"negative length writes nothing", kSpaceFilled, -3, "123", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr size_t kGuard = 8;
    // One byte beyond length leaves room for the extra byte of kCharAndDigits: length 7 gives room
    // 8 and a buffer of 8 + 8 + 8 = 24 bytes, all 0xEE.
    const size_t room = (c.length > 0 ? c.length : 0) + 1;
    Bytes buffer(kGuard + room + kGuard, 0xEE);
    PackValue(buffer.data() + kGuard, c.value.c_str(), Def(c.type, c.length));
    // Every byte outside the expected span must still be 0xEE, so a write even one byte too far
    // fails; the message prints the offset from the field start, negative inside the leading
    // guard.
    Bytes written(buffer.begin() + kGuard, buffer.begin() + kGuard + c.expected.size());
    EXPECT_EQ(written, c.expected);
    for (size_t i = 0; i < buffer.size(); ++i) {
      if (i >= kGuard && i < kGuard + c.expected.size()) continue;
      EXPECT_EQ(buffer[i], 0xEE) << "byte " << static_cast<long>(i) - static_cast<long>(kGuard);
    }
  }
}

struct UnpackCase {
  const char* name;
  int32_t type;
  Bytes bytes;
  std::string expected;
};

TEST(UnpackValueTest, TextByType) {
  const UnpackCase cases[] = {
      {"packed digits with a high nibble", kPackedDigits, {0x12, 0x3A}, "123:"},
      {"packed digits", kPackedDigits, {0x00, 0x99, 0x01}, "009901"},
      {"packed hex", kPackedHex, {0xAB, 0x01}, "ab01"},
      {"byte 200", kByteValue, {0xC8}, "200"},
      {"byte 5", kByteValue, {0x05}, "005"},
      {"byte 255", kByteValue, {0xFF}, "255"},
      {"byte 0", kByteValue, {0x00}, "000"},
      {"zero-filled starting with zero", kZeroFilled, {0x00, 'A', 'B'}, ""},
      {"zero-filled ends at zero", kZeroFilled, {'A', 'B', 0x00, 'C'}, "AB"},
      {"zero-filled whole", kZeroFilled, {'0', '5', ' ', 0xE7}, "05 \xE7"},
      {"character", kCharacter, {'M'}, "M"},
      {"character zero", kCharacter, {0x00}, ""},
      {"other types", kSpaceFilled, {'A', 'B'}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Byte-value and character fields are one byte long; the other types take the whole byte list
    // as their length.
    int32_t length =
        (c.type == kByteValue || c.type == kCharacter) ? 1 : static_cast<int32_t>(c.bytes.size());
    // A poisoned byte right after the field must not be read into the text.
    Bytes record = c.bytes;
    record.push_back('Z');
    EXPECT_EQ(UnpackValue(record.data(), Def(c.type, length)), c.expected);
  }
}

TEST(UnpackValueTest, RoundTripsPackedValues) {
  // The record is reused, and each pack overwrites its start; the zero-filled read gives "00012"
  // because the '0' padding is part of the stored text.
  uint8_t record[8] = {};
  PackValue(record, "0042", Def(kPackedDigits, 2));
  EXPECT_EQ(UnpackValue(record, Def(kPackedDigits, 2)), "0042");
  PackValue(record, "beef", Def(kPackedHex, 2));
  EXPECT_EQ(UnpackValue(record, Def(kPackedHex, 2)), "beef");
  PackValue(record, "255", Def(kByteValue, 1));
  EXPECT_EQ(UnpackValue(record, Def(kByteValue, 1)), "255");
  PackValue(record, "12", Def(kZeroFilled, 5));
  EXPECT_EQ(UnpackValue(record, Def(kZeroFilled, 5)), "00012");
}

}  // namespace
}  // namespace zemb
