#ifndef ZEMB_INTEGRITY_CONVERSIONS_H_
#define ZEMB_INTEGRITY_CONVERSIONS_H_

#include <cstddef>
#include <cstdint>

// Byte-buffer conversions shared by the record codec, the establishment check
// and the cheque validation. All are reentrant, allocate nothing, report no
// errors and never write a terminating zero.

namespace zemb {

// Packs the digit text `text` as packed decimal into exactly n bytes,
// right-aligned: missing digits on the left become zero nibbles, surplus
// leading characters are dropped. Each character counts as (code - '0') mod
// 256; the low half is OR-ed in whole, so only digit text gives clean nibbles.
// REQUIRES: text is NUL-terminated; dst holds n bytes.
void PackDigits(uint8_t* dst, const char* text, int n);

// Writes 2n characters, '0' + high nibble then '0' + low nibble of each
// source byte (nibbles 10 to 15 become ':' to '?').
void UnpackNibbles(char* dst, const uint8_t* src, int n);

// Packs the 2n characters of `text` into n bytes, first character in the high
// half. '0'..'9' count their digit; any other character counts (code - 55)
// mod 256 and the low one is OR-ed in whole.
void PackHexText(uint8_t* dst, const char* text, int n);

// Translates n bytes to EBCDIC (code page 870 for 0x00-0x7F; a byte with its
// top bit set translates as the same byte without it).
void ToEbcdic(uint8_t* dst, const uint8_t* src, int n);

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
uint16_t Crc16(const uint8_t* data, size_t length);

// DES encryption of one block (ECB). The key is used as it stands: parity is
// ignored and weak keys are accepted. False when the system's cipher cannot
// be used (Windows only; `out` is zeroed then).
bool DesEncryptBlock(const uint8_t block[8], const uint8_t key[8], uint8_t out[8]);

}  // namespace zemb

#endif  // ZEMB_INTEGRITY_CONVERSIONS_H_
