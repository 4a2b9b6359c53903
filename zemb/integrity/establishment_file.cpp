#include "zemb/integrity/establishment_file.h"

#include <cstdio>
#include <cstring>

#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/file_error_text.h"
#include "zemb/integrity/conversions.h"
#include "zemb/platform/files.h"

namespace zemb {
namespace {

using R = EstablishmentRecord;

constexpr char kCheckAvailability[] = "*** Confira a disponibilidade do arquivo no diretorio";

}  // namespace

bool EstablishmentCheckValue(const uint8_t record[R::kSize], char out[4]) {
  const uint16_t crc = Crc16(record, R::kValueOffset);

  // Seven decimal digits of the CRC, the check text, and a zero character.
  char text[16];
  char digits[8];
  std::snprintf(digits, sizeof digits, "%07d", static_cast<int>(crc));
  std::memcpy(text, digits, 7);
  std::memcpy(text + 7, record + R::kCheckOffset, R::kCheckLength);
  text[15] = '\0';
  uint8_t block[8];
  PackHexText(block, text, 8);

  uint8_t key[8];
  ToEbcdic(key, record + R::kKeyOffset, R::kKeyLength);
  uint8_t encrypted[8];
  const bool encrypted_ok = DesEncryptBlock(block, key, encrypted);
  UnpackNibbles(out, encrypted, 2);
  return encrypted_ok;
}

bool CheckEstablishmentFile(const std::string& path, FieldMap& map) {
  uint8_t record[R::kSize];
  size_t length;
  {
    // Never waits: a FIFO or device in its place is refused unread.
    platform::UniqueFile file;
    const platform::OpenOutcome outcome =
        platform::OpenRegularFile(path, platform::Links::kFollow, file);
    if (outcome.kind == platform::OpenOutcome::kFailed && IsDescriptorShortage(outcome.error)) {
      // The file is not at fault: the request waits for a descriptor.
      throw DescriptorsExhausted(Erro::Format("*ZEMB* Erro ao acessar \"%s\" (%s)", path.c_str(),
                                              FileErrorText(outcome.error).c_str()));
    }
    if (outcome.kind != platform::OpenOutcome::kOpened) {
      GravaLog("%s", kCheckAvailability);
      throw Erro::Format("*ZEMB* Erro ao acessar \"%s\"", path.c_str());
    }
    length = std::fread(record, 1, sizeof record, file.get());  // short only at the end
  }
  if (length < sizeof record) {
    GravaLog("%s", kCheckAvailability);
    throw Erro::Format("*ZEMB* Erro ao ler \"%s\"", path.c_str());
  }

  char value[R::kValueLength];
  // A value that cannot be computed proves nothing: the file is refused.
  if (!EstablishmentCheckValue(record, value) ||
      std::memcmp(value, record + R::kValueOffset, R::kValueLength) != 0) {
    GravaLog("*** Contactar Suporte Tecnico.");
    throw Erro("*ZEMB* Arquivo de Estabelecimento Adulterado");
  }

  const char* id = reinterpret_cast<const char*>(record + R::kIdOffset);
  // The first six characters padded with nine '0'; a zero byte ends it early.
  char padded[16];
  std::memcpy(padded, id, 6);
  std::memcpy(padded + 6, "000000000", 9);
  padded[15] = '\0';
  map.establishment_texts[0] = std::string(id, ::strnlen(id, R::kIdLength));
  map.establishment_texts[1] = std::string(padded);
  return true;
}

}  // namespace zemb
