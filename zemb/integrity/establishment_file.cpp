#include "zemb/integrity/establishment_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/integrity/conversions.h"

namespace zemb {
namespace {

using R = EstablishmentRecord;

constexpr char kCheckAvailability[] = "*** Confira a disponibilidade do arquivo no diretorio";

// Closes the descriptor when it goes away.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens an ordinary file for reading; -1 for anything else (a directory, a
// pipe that would block). Never waits.
int OpenRegularFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads up to `size` bytes; the number read.
size_t ReadUpTo(int fd, uint8_t* buffer, size_t size) {
  size_t total = 0;
  while (total < size) {
    ssize_t n = ::read(fd, buffer + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  return total;
}

}  // namespace

void EstablishmentCheckValue(const uint8_t record[R::kSize], char out[4]) {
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
  DesEncryptBlock(block, key, encrypted);
  UnpackNibbles(out, encrypted, 2);
}

bool CheckEstablishmentFile(const std::string& path, FieldMap& map) {
  uint8_t record[R::kSize];
  size_t length;
  {
    ScopedFd fd(OpenRegularFile(path));
    if (fd.get() < 0) {
      GravaLog("%s", kCheckAvailability);
      throw Erro::Format("*ZEMB* Erro ao acessar \"%s\"", path.c_str());
    }
    length = ReadUpTo(fd.get(), record, sizeof record);
  }
  if (length < sizeof record) {
    GravaLog("%s", kCheckAvailability);
    throw Erro::Format("*ZEMB* Erro ao ler \"%s\"", path.c_str());
  }

  char value[R::kValueLength];
  EstablishmentCheckValue(record, value);
  if (std::memcmp(value, record + R::kValueOffset, R::kValueLength) != 0) {
    GravaLog("*** Contactar Suporte Tecnico.");
    throw Erro("*ZEMB* Arquivo de Estabelecimento Adulterado");
  }

  const char* id = reinterpret_cast<const char*>(record + R::kIdOffset);
  // The first six characters padded with nine '0'; a zero byte ends it early.
  char padded[16];
  std::memcpy(padded, id, 6);
  std::memcpy(padded + 6, "000000000", 9);
  padded[15] = '\0';
  map.establishmentTexts[0] = std::string(id, ::strnlen(id, R::kIdLength));
  map.establishmentTexts[1] = std::string(padded);
  return true;
}

}  // namespace zemb
