// The establishment file check on whole files. The first byte says whether
// the file gets its correct integrity value first (so that the checks after
// it are reached); the rest is the file.

#include <cstring>
#include <string>

#include "testing/fuzz/fuzz_support.h"
#include "zemb/core/errors.h"
#include "zemb/integrity/establishment_file.h"
#include "zemb/model/field_map.h"

namespace {

namespace fuzz = zemb::fuzz;
using R = zemb::EstablishmentRecord;

// Each character must lie between '0' and '?', a range of sixteen characters.
void CheckValueCharacters(const char value[R::kValueLength]) {
  for (size_t i = 0; i < R::kValueLength; ++i) {
    FUZZ_CHECK(value[i] >= '0' && value[i] <= '?', "integrity value character");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Only the low bit of the first byte chooses whether to seal.
  const bool seal = (data[0] & 1) != 0;
  std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
  // Only a file of at least kSize bytes gets a value; a shorter one goes in as it is and must be
  // refused.
  if (file.size() >= R::kSize) {
    char value[R::kValueLength];
    zemb::EstablishmentCheckValue(reinterpret_cast<const uint8_t*>(file.data()), value);
    CheckValueCharacters(value);
    if (seal) std::memcpy(file.data() + R::kValueOffset, value, R::kValueLength);
  }
  const std::string path = fuzz::ScratchDir() + "/estab.dat";
  fuzz::WriteWholeFile(path, file);

  zemb::FieldMap map;
  // The map starts with one entry, so a refusal can be shown to leave it with that entry and no
  // establishment texts.
  map.AddText(1, 0, "7");
  try {
    FUZZ_CHECK(zemb::CheckEstablishmentFile(path, map), "true on success");
  } catch (const zemb::Erro& e) {
    FUZZ_CHECK(std::strncmp(e.what(), "*ZEMB* ", 7) == 0, e.what());
    FUZZ_CHECK(!map.establishment_texts[0] && !map.establishment_texts[1] && map.count() == 1,
               "a refused file changed the request");
    return 0;
  }
  FUZZ_CHECK(file.size() >= R::kSize, "a short file passed");
  char value[R::kValueLength];
  zemb::EstablishmentCheckValue(reinterpret_cast<const uint8_t*>(file.data()), value);
  FUZZ_CHECK(std::memcmp(value, file.data() + R::kValueOffset, R::kValueLength) == 0,
             "a file with a wrong integrity value passed");
  // On success the identifier is at most kIdLength characters without NUL. The padded text is at
  // most 15 characters and starts with the identifier's first six.
  const std::string& id = map.establishment_texts[0].value();
  const std::string& padded = map.establishment_texts[1].value();
  FUZZ_CHECK(id.size() <= R::kIdLength && id.find('\0') == std::string::npos, id);
  FUZZ_CHECK(padded.size() <= 15 && padded.find('\0') == std::string::npos &&
                 padded.rfind(id.substr(0, 6), 0) == 0,
             padded);
  return 0;
}
