/*
 * Converts request text into fixed-width record bytes, and record bytes back into text, with one
 * case per field type. PackValue writes the value right-aligned with '0' padding, as packed
 * decimal through PackDigits, as two hex digits per byte, as one byte taken from a decimal number,
 * as one character, as a character followed by packed digits, or left-aligned with space or NUL
 * padding. UnpackValue reads back the zero-filled, packed-digit, packed-hex, byte-value and
 * character types. Both functions read only def.byte_length and def.field_type and share no state.
 */
#include "zemb/catalogue/field_codec.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "zemb/integrity/conversions.h"

namespace zemb {

namespace {

// Value of a hexadecimal digit; any other character counts 0.
uint8_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

// Low 8 bits of the leading decimal integer (blanks, optional sign, digits);
// computed modulo 256, so no length of digits can overflow.
uint8_t LeadingByte(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  // A leading sign is consumed, and '-' negates the final byte, so "-1" gives 256 - 1 = 255.
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint8_t value = 0;
  while (*text >= '0' && *text <= '9') value = static_cast<uint8_t>(value * 10 + (*text++ - '0'));
  return negative ? static_cast<uint8_t>(-value) : value;
}

void PackLeftAligned(uint8_t* position, const char* value, int length, uint8_t fill) {
  // strnlen stops at length, so a longer value is cut: "ABCDEF" into 3 bytes copies "ABC" and pads
  // nothing.
  size_t used = strnlen(value, static_cast<size_t>(length));
  std::memcpy(position, value, used);
  std::memset(position + used, fill, static_cast<size_t>(length) - used);
}

}  // namespace

void PackValue(uint8_t* position, const char* value, const FieldDef& def) {
  const int length = def.byte_length;
  // Only kCharAndDigits passes with a byte_length of 0, because it still writes its leading
  // character.
  if (length < 0 || (length == 0 && def.field_type != kCharAndDigits)) return;
  switch (def.field_type) {
    case kZeroFilled: {
      size_t size = std::strlen(value);
      // A value that is too long keeps its last characters: "12345678" into 6 gives used 6 and pad
      // 0, and copies from value + 2 to get "345678"; "123" gives pad 3 and "000123".
      size_t used = size < static_cast<size_t>(length) ? size : static_cast<size_t>(length);
      size_t pad = static_cast<size_t>(length) - used;
      std::memset(position, '0', pad);
      std::memcpy(position + pad, value + size - used, used);
      break;
    }
    case kPackedDigits:
      PackDigits(position, value, length);
      break;
    case kPackedHex: {
      // Left-aligned: halves past the end of the value are 0.
      size_t size = strnlen(value, 2 * static_cast<size_t>(length));
      for (size_t i = 0; i < static_cast<size_t>(length); ++i) {
        uint8_t high = 2 * i < size ? HexDigit(value[2 * i]) : 0;
        // With an odd or short value the missing halves are 0: "ABC" into 2 bytes gives 0xAB, then
        // high C and low 0, which is 0xC0.
        uint8_t low = 2 * i + 1 < size ? HexDigit(value[2 * i + 1]) : 0;
        position[i] = static_cast<uint8_t>((high << 4) | low);
      }
      break;
    }
    case kByteValue:
      position[0] = LeadingByte(value);
      break;
    case kCharacter:
      position[0] = static_cast<uint8_t>(value[0]);
      break;
    case kCharAndDigits:
      position[0] = static_cast<uint8_t>(value[0]);
      // An empty value has no character to skip, so the digits are packed from the empty string
      // itself rather than from past its terminator.
      PackDigits(position + 1, value[0] != '\0' ? value + 1 : value, length);
      break;
    case kSpaceFilled:
      PackLeftAligned(position, value, length, ' ');
      break;
    case kNulFilled:
      PackLeftAligned(position, value, length, 0);
      break;
    default:  // kAbsent, kChequeGroup: written elsewhere or not at all
      break;
  }
}

std::string UnpackValue(const uint8_t* position, const FieldDef& def) {
  const int length = def.byte_length;
  if (length <= 0) return std::string();
  switch (def.field_type) {
    case kZeroFilled: {
      const void* zero = std::memchr(position, 0, static_cast<size_t>(length));
      // The text stops at the first NUL byte, or takes the whole field when there is none.
      size_t size =
          zero ? static_cast<const uint8_t*>(zero) - position : static_cast<size_t>(length);
      return std::string(reinterpret_cast<const char*>(position), size);
    }
    case kPackedDigits: {
      std::string text(2 * static_cast<size_t>(length), '\0');
      UnpackNibbles(text.data(), position, length);
      return text;
    }
    case kPackedHex: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string text;
      text.reserve(2 * static_cast<size_t>(length));
      for (int i = 0; i < length; ++i) {
        text += kHex[position[i] >> 4];
        text += kHex[position[i] & 0x0F];
      }
      return text;
    }
    case kByteValue: {
      char text[4];
      // Always three digits from 0 to 255, so the 4-byte buffer holds them with the terminator: 5
      // reads as "005".
      std::snprintf(text, sizeof text, "%03u", static_cast<unsigned>(position[0]));
      return text;
    }
    case kCharacter:
      return position[0] == 0 ? std::string() : std::string(1, static_cast<char>(position[0]));
    default:
      return std::string();
  }
}

}  // namespace zemb
