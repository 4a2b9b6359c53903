/*
 * Pins down each conversion's exact output: what non-digit and non-hex characters produce, that
 * writes stay within n bytes or 2n characters, and that nothing is terminated. The CRC is checked
 * against known values, against a bitwise reference loop and across concurrent callers. DES is
 * checked against published vectors and with an output buffer that aliases the input.
 */
#include "zemb/integrity/conversions.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zemb {
namespace {

using Bytes = std::vector<uint8_t>;

// Turns each pair of hex digits into one byte. Because of the i + 1 bound, a trailing odd digit is
// dropped.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct PackDigitsCase {
  const char* text;
  int n;
  Bytes expected;
};

TEST(PackDigitsTest, RightAlignsAndCuts) {
  // For "A", 65 - '0' = 17 = 0x11 is OR-ed in as the low half over a zero high half. The
  // twelve-byte case packs a full 24-digit text.
  const PackDigitsCase cases[] = {
      {"12345", 4, {0x00, 0x01, 0x23, 0x45}},
      {"12345", 3, {0x01, 0x23, 0x45}},
      {"1234567", 3, {0x23, 0x45, 0x67}},
      {"1234567", 2, {0x45, 0x67}},
      {"", 3, {0x00, 0x00, 0x00}},
      {"7", 1, {0x07}},
      {"99", 1, {0x99}},
      {"A", 1, {0x11}},  // a non-digit low half is OR-ed in whole
      {"000000000000000000000000", 12, Bytes(12, 0x00)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // One guard byte on each side must stay untouched.
    Bytes buffer(c.n + 2, 0xEE);
    PackDigits(buffer.data() + 1, c.text, c.n);
    EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.end() - 1), c.expected);
    EXPECT_EQ(buffer.front(), 0xEE);
    EXPECT_EQ(buffer.back(), 0xEE);
  }
}

TEST(PackDigitsTest, ZeroBytesWritesNothing) {
  uint8_t guard = 0xEE;
  // With n = 0 the loop starts at p = -1 and writes nothing, even though the text has digits.
  PackDigits(&guard, "123", 0);
  EXPECT_EQ(guard, 0xEE);
}

TEST(UnpackNibblesTest, WritesTwoCharactersPerByteWithoutTerminator) {
  const struct {
    Bytes src;
    std::string expected;
  } cases[] = {
      {{0x12, 0xAF}, "12:?"}, {{0x12, 0x3A}, "123:"}, {{0x0A}, "0:"},
      {{0xFF}, "??"},         {{0x00, 0x99}, "0099"}, {{}, ""},
  };
  for (const auto& c : cases) {
    // The one '#' past the expected characters must survive, which shows that no terminator or
    // extra character is written.
    std::string out(c.expected.size() + 1, '#');
    UnpackNibbles(out.data(), c.src.data(), static_cast<int>(c.src.size()));
    EXPECT_EQ(out, c.expected + "#");
  }
}

TEST(PackHexTextTest, PairsCharacters) {
  const struct {
    std::string text;
    int n;
    Bytes expected;
  } cases[] = {
      {"1A2B", 2, {0x1A, 0x2B}}, {"0F", 1, {0x0F}}, {"FFFF", 2, {0xFF, 0xFF}},
      {"09", 1, {0x09}},         {"a0", 1, {0xA0}},  // 'a' counts 42: (42 * 16) mod 256 = 0xA0
      {"0a", 1, {0x2A}},                             // and 42 is OR-ed in whole as the low half
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Bytes out(c.n);
    PackHexText(out.data(), c.text.c_str(), c.n);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(PackHexTextTest, TrailingZeroCharacter) {
  // The zero character counts 0xC9 and is OR-ed in whole.
  const char text[] = {'0', '\0'};
  // A zero byte is below '0', so it counts 0 - 55, which wraps to 201 = 0xC9.
  uint8_t out = 0;
  PackHexText(&out, text, 1);
  EXPECT_EQ(out, 0xC9);
  EXPECT_EQ(out & 0x0F, 0x09);
  EXPECT_EQ(out & 0xC0, 0xC0);
}

TEST(ToEbcdicTest, TranslatesThroughTable) {
  const struct {
    Bytes src;
    Bytes expected;
  } cases[] = {
      {{'0', '1', '2', '9'}, {0xF0, 0xF1, 0xF2, 0xF9}},
      {{'A', 'B', 'I', 'J', 'R', 'S', 'Z'}, {0xC1, 0xC2, 0xC9, 0xD1, 0xD9, 0xE2, 0xE9}},
      {{'a', 'i', 'j', 'r', 's', 'z'}, {0x81, 0x89, 0x91, 0x99, 0xA2, 0xA9}},
      {{' ', '.', ',', '-', '/', '*'}, {0x40, 0x4B, 0x6B, 0x60, 0x61, 0x5C}},
      {{'|', '!', '[', ']', '^'}, {0x6A, 0x4F, 0x4A, 0x5A, 0x5F}},
      {{0x00, 0x0A, 0x0D, 0x7F}, {0x00, 0x25, 0x0D, 0x07}},
      {{0xB0, 0xC1, 0x80, 0xFC}, {0xF0, 0xC1, 0x00, 0x6A}},  // top bit ignored
  };
  // In the last case 0xB0 loses its top bit and becomes 0x30, the code of '0', so it translates to
  // 0xF0 just as '0' does.
  for (const auto& c : cases) {
    Bytes out(c.src.size());
    ToEbcdic(out.data(), c.src.data(), static_cast<int>(c.src.size()));
    EXPECT_EQ(out, c.expected);
  }
}

TEST(ToEbcdicTest, HighHalfRepeatsLowHalf) {
  Bytes low(128), high(128);
  for (int i = 0; i < 128; ++i) {
    low[i] = static_cast<uint8_t>(i);
    high[i] = static_cast<uint8_t>(i + 128);
  }
  Bytes out_low(128), out_high(128);
  ToEbcdic(out_low.data(), low.data(), 128);
  ToEbcdic(out_high.data(), high.data(), 128);
  EXPECT_EQ(out_low, out_high);
  // The 128 code points map to 128 different bytes.
  std::vector<bool> seen(256);
  // seen is indexed by output byte, so any repeated output fails the expectation.
  for (uint8_t b : out_low) {
    EXPECT_FALSE(seen[b]) << static_cast<int>(b);
    seen[b] = true;
  }
}

TEST(Crc16Test, KnownValues) {
  const std::string check = "123456789";
  // 0x31C3 is the standard CRC-16/XMODEM check value over the nine ASCII digits.
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x31C3);
  // With zero length no data is read, so a null pointer yields the initial value 0.
  EXPECT_EQ(Crc16(nullptr, 0), 0);
  const uint8_t one = 0x01;
  EXPECT_EQ(Crc16(&one, 1), 0x1021);
  const uint8_t a = 'A';
  EXPECT_EQ(Crc16(&a, 1), 0x58E5);
}

TEST(Crc16Test, TableMatchesBitwiseCrc) {
  // Reference implementation: each byte is shifted into the top of the CRC, followed by eight
  // steps of shift and conditional XOR with 0x1021.
  auto bitwise = [](const Bytes& data) {
    uint16_t crc = 0;
    for (uint8_t b : data) {
      crc ^= static_cast<uint16_t>(b << 8);
      for (int i = 0; i < 8; ++i)
        crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                             : static_cast<uint16_t>(crc << 1);
    }
    return crc;
  };
  Bytes data;
  // i * 37 + 11 wraps modulo 256 into a varied byte pattern, and the lengths below take prefixes
  // of it.
  for (int i = 0; i < 600; ++i) data.push_back(static_cast<uint8_t>(i * 37 + 11));
  for (size_t len : {1u, 2u, 206u, 600u}) {
    Bytes part(data.begin(), data.begin() + len);
    EXPECT_EQ(Crc16(part.data(), part.size()), bitwise(part)) << len;
  }
}

TEST(Crc16Test, SameResultFromManyThreads) {
  const std::string check = "123456789";
  std::vector<std::thread> threads;
  std::vector<uint16_t> results(8);
  for (int t = 0; t < 8; ++t) {
    // Each thread writes only its own slot of results, and the table is a compile-time constant,
    // so all eight results must agree.
    threads.emplace_back([&, t] {
      results[t] = Crc16(reinterpret_cast<const uint8_t*>(check.data()), check.size());
    });
  }
  for (auto& t : threads) t.join();
  for (uint16_t r : results) EXPECT_EQ(r, 0x31C3);
}

// Published DES known-answer vectors (FIPS 81 and the NBS validation tables),
// weak and wrong-parity keys included.
TEST(DesEncryptBlockTest, KnownAnswers) {
  const struct {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},  // weak key
      {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},  // weak: self-inverse
      {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
      {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},  // parity ignored
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Bytes key = FromHex(c.key), plain = FromHex(c.plain);
    uint8_t out[8];
    // The return value is not checked here; any wrong or zeroed block shows up in the comparison
    // below.
    DesEncryptBlock(plain.data(), key.data(), out);
    EXPECT_EQ(Bytes(out, out + 8), FromHex(c.cipher));
  }
}

TEST(DesEncryptBlockTest, OutputMayAliasInput) {
  Bytes key = FromHex("0123456789ABCDEF");
  Bytes block = FromHex("4E6F772069732074");
  // Passing the same buffer as block and out checks that the whole input is read before the output
  // is written.
  DesEncryptBlock(block.data(), key.data(), block.data());
  EXPECT_EQ(block, FromHex("3FA40E8A984D4815"));
}

}  // namespace
}  // namespace zemb
