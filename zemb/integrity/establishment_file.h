#ifndef ZEMB_INTEGRITY_ESTABLISHMENT_FILE_H_
#define ZEMB_INTEGRITY_ESTABLISHMENT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "zemb/model/field_map.h"

namespace zemb {

// The establishment file: a 206-byte record issued for one merchant, whose
// last four bytes are an integrity value over the rest. Bytes after the
// record are ignored.
struct EstablishmentRecord {
  static constexpr size_t kSize = 206;
  static constexpr size_t kKeyOffset = 90;  // 8 characters, the DES key
  static constexpr size_t kKeyLength = 8;
  static constexpr size_t kCheckOffset = 153;  // 8 hexadecimal characters
  static constexpr size_t kCheckLength = 8;
  static constexpr size_t kIdOffset = 193;  // up to 9, zero-ended
  static constexpr size_t kIdLength = 9;
  static constexpr size_t kValueOffset = 202;  // the integrity value
  static constexpr size_t kValueLength = 4;
};

// The integrity value of `record`, computed from its bytes 0 to 201: four
// characters in '0' to '?'. Not zero-terminated. False when the cipher
// could not be used: the value is then no check at all.
bool EstablishmentCheckValue(const uint8_t record[EstablishmentRecord::kSize], char out[4]);

// Reads the first 206 bytes of the establishment file at `path` and verifies
// its integrity value. On success stores the establishment identifier and the
// padded identifier in map.establishment_texts[0] and [1] and returns true.
// Every failure logs one line and throws Erro; the map is then unchanged.
// Thread-safe; the file is read anew at every call and never written.
bool CheckEstablishmentFile(const std::string& path, FieldMap& map);

}  // namespace zemb

#endif  // ZEMB_INTEGRITY_ESTABLISHMENT_FILE_H_
