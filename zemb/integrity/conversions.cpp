/*
 * Implements the byte conversions declared in the header: digit and hexadecimal text packed into
 * nibbles, nibbles unpacked back to characters, ASCII translated to EBCDIC through a 128-entry
 * table, a table-driven CRC-16, and a pass-through to the platform DES block cipher. The CRC table
 * is a constexpr built at compile time, so Crc16 keeps no mutable state. The packing, unpacking
 * and translation loops touch only their own arguments.
 */
#include "zemb/integrity/conversions.h"

#include <array>
#include <cstring>

#include "zemb/platform/des_block.h"

namespace zemb {

namespace {

// ASCII to EBCDIC for 0x00-0x7F.
// clang-format off
constexpr uint8_t kEbcdic[128] = {
    0x00, 0x01, 0x02, 0x03, 0x37, 0x2D, 0x2E, 0x2F, 0x16, 0x05, 0x25, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,  // 00
    0x10, 0x11, 0x12, 0x13, 0x3C, 0x3D, 0x32, 0x26, 0x18, 0x19, 0x3F, 0x27, 0x1C, 0x1D, 0x1E, 0x1F,  // 10
    0x40, 0x4F, 0x7F, 0x7B, 0x5B, 0x6C, 0x50, 0x7D, 0x4D, 0x5D, 0x5C, 0x4E, 0x6B, 0x60, 0x4B, 0x61,  // 20
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0x7A, 0x5E, 0x4C, 0x7E, 0x6E, 0x6F,  // 30
    0x7C, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6,  // 40
    0xD7, 0xD8, 0xD9, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0x4A, 0xE0, 0x5A, 0x5F, 0x6D,  // 50
    0x79, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96,  // 60
    0x97, 0x98, 0x99, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xC0, 0x6A, 0xD0, 0xA1, 0x07,  // 70
};
// clang-format on

constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    // Folding i with its high nibble and then XOR-ing the shifts by 5 and 12 gives the result of
    // eight bitwise steps with polynomial 0x1021. For i = 1, a = 1 and the entry is 1 ^ 0x20 ^
    // 0x1000 = 0x1021.
    unsigned a = i ^ (i >> 4);
    table[i] = static_cast<uint16_t>((a ^ (a << 5) ^ (a << 12)) & 0xFFFF);
  }
  return table;
}

// Built at compile time: read-only from the first use on, in every thread.
constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

inline uint8_t DigitValue(char c) { return static_cast<uint8_t>(static_cast<uint8_t>(c) - '0'); }

inline uint8_t HexTextValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  // Anything that is not a decimal digit counts code - 55. So 'A' gives 10 and 'F' gives 15, while
  // other characters give values that do not fit in one nibble.
  return static_cast<uint8_t>(static_cast<uint8_t>(c) - 55);
}

}  // namespace

void PackDigits(uint8_t* dst, const char* text, int n) {
  // k walks the text backwards from its last character, so the digits fill dst from its last byte.
  // For "12345" with n = 3 the bytes are 01 23 45.
  int k = static_cast<int>(std::strlen(text)) - 1;
  for (int p = n - 1; p >= 0; --p) {
    // Once k drops below zero, every remaining nibble is zero; this is how short text is
    // left-padded.
    uint8_t low = k >= 0 ? DigitValue(text[k--]) : 0;
    uint8_t high = k >= 0 ? DigitValue(text[k--]) : 0;
    dst[p] = static_cast<uint8_t>((high << 4) | low);
  }
}

void UnpackNibbles(char* dst, const uint8_t* src, int n) {
  for (int i = 0; i < n; ++i) {
    *dst++ = static_cast<char>('0' + (src[i] >> 4));
    *dst++ = static_cast<char>('0' + (src[i] & 0x0F));
  }
}

void PackHexText(uint8_t* dst, const char* text, int n) {
  for (int i = 0; i < n; ++i) {
    uint8_t high = HexTextValue(text[2 * i]);
    uint8_t low = HexTextValue(text[2 * i + 1]);
    dst[i] = static_cast<uint8_t>((high << 4) | low);
  }
}

void ToEbcdic(uint8_t* dst, const uint8_t* src, int n) {
  // Masking off the top bit keeps the index inside the 128-entry table.
  for (int i = 0; i < n; ++i) dst[i] = kEbcdic[src[i] & 0x7F];
}

uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    // The high byte of the running CRC, XOR-ed with the next data byte, picks the table entry, and
    // the low byte moves up into the high half. From crc 0 with the single byte 0x01, the index is
    // 1 and the result is 0x1021.
    crc = static_cast<uint16_t>(kCrcTable[((crc >> 8) ^ data[i]) & 0xFF] ^ ((crc << 8) & 0xFFFF));
  }
  return crc;
}

bool DesEncryptBlock(const uint8_t block[8], const uint8_t key[8], uint8_t out[8]) {
  return platform::EncryptDesBlock(block, key, out);
}

}  // namespace zemb
