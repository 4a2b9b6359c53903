#ifndef ZEMB_TESTING_ESTABLISHMENT_FIXTURE_H_
#define ZEMB_TESTING_ESTABLISHMENT_FIXTURE_H_

// A valid establishment file for tests (header-only, tests only).

#include <cstdint>
#include <string>

#include "zemb/integrity/establishment_file.h"

namespace zemb::testing {

// The 206 bytes of an establishment file for identifier `id` (1 to 9
// characters), with its integrity value: what the server accepts.
inline std::string EstablishmentBytes(const std::string& id) {
  using R = EstablishmentRecord;
  std::string record(R::kSize, ' ');
  record.replace(R::kKeyOffset, R::kKeyLength, "KEYTEXT1");
  record.replace(R::kCheckOffset, R::kCheckLength, "0A1B2C3D");
  std::string id_field = id;
  id_field.resize(R::kIdLength, '\0');
  record.replace(R::kIdOffset, R::kIdLength, id_field);
  char value[R::kValueLength];
  EstablishmentCheckValue(reinterpret_cast<const uint8_t*>(record.data()), value);
  record.replace(R::kValueOffset, R::kValueLength, value, sizeof value);
  return record;
}

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_ESTABLISHMENT_FIXTURE_H_
