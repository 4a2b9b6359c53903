/*
 * Tests the establishment record check at two levels: EstablishmentCheckValue against values
 * computed independently, and CheckEstablishmentFile on files written to a temporary directory.
 * Record builds a blank record, and Sealed stores the record's own check value in its last four
 * bytes. The fixture's Refusal runs the check and returns the Erro text, or "" when the file is
 * accepted; on any refusal it also asserts that the map was left unset. WindowLines captures the
 * logged lines, so each failure case also checks the single line it logs.
 */
#include "zemb/integrity/establishment_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/no_descriptor_left.h"
#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/core/errors.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;
using R = EstablishmentRecord;

// A record of blanks with the given key text, check text and identifier
// bytes; the integrity value is left blank.
std::string Record(const char* key, const char* check, const std::string& id) {
  // Blanks keep every unrelated byte fixed. Key and check are copied to their offsets, and the id
  // is copied with its own length, which may include zero bytes.
  std::string record(R::kSize, ' ');
  record.replace(R::kKeyOffset, R::kKeyLength, key);
  record.replace(R::kCheckOffset, R::kCheckLength, check);
  record.replace(R::kIdOffset, id.size(), id);
  return record;
}

std::string ValueOf(const std::string& record) {
  char value[4];
  EstablishmentCheckValue(reinterpret_cast<const uint8_t*>(record.data()), value);
  return std::string(value, 4);
}

std::string Sealed(std::string record) {
  // The value covers only bytes 0 to 201, so writing it into bytes 202 to 205 does not change it.
  record.replace(R::kValueOffset, R::kValueLength, ValueOf(record));
  return record;
}

class EstablishmentFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes) {
    testing::WriteFile(path_, bytes);
    return path_;
  }
  // The Erro message of checking `path`, or "" when it was accepted.
  std::string Refusal(const std::string& path) {
    try {
      EXPECT_TRUE(CheckEstablishmentFile(path, map_));
    } catch (const Erro& e) {
      // A refusal on a fresh map must leave both optional texts unset.
      EXPECT_FALSE(map_.establishment_texts[0].has_value());
      EXPECT_FALSE(map_.establishment_texts[1].has_value());
      return e.what();
    }
    return "";
  }

  testing::TempDir temp_;
  // Every test writes to this same name, so each Write overwrites the previous content.
  const std::string path_ = temp_ / "estab0.dat";
  FieldMap map_;
  testing::WindowLines window_;
};

TEST(EstablishmentCheckValueTest, KnownValues) {
  // Computed apart from this code: CRC-16/XMODEM, the 16-character text, the
  // EBCDIC key and single DES through the openssl command.
  EXPECT_EQ(ValueOf(Record("12345678", "0A1B2C3D", "123456789")), ":1=9");
  EXPECT_EQ(ValueOf(Record("KEYTEXT1", "FFFFFFFF", std::string("98765432\0", 9))), "5?90");
}

TEST(EstablishmentCheckValueTest, ReadsOnlyTheFirst202Bytes) {
  std::string record = Record("12345678", "0A1B2C3D", "123456789");
  // Bytes 202 to 205 get arbitrary values, including a zero byte. The value stays ":1=9" because
  // the CRC, key and check text all lie before byte 202.
  record.replace(R::kValueOffset, R::kValueLength, "\xFF\x00\x01\x02");
  EXPECT_EQ(ValueOf(record), ":1=9");
}

TEST_F(EstablishmentFileTest, AcceptedFileGivesBothTexts) {
  EXPECT_EQ(Refusal(Write(Sealed(Record("12345678", "0A1B2C3D", "123456789")))), "");
  EXPECT_EQ(map_.establishment_texts[0], "123456789");
  EXPECT_EQ(map_.establishment_texts[1], "123456000000000");
  EXPECT_TRUE(window_.lines().empty());
}

// With "ABC\0EFGHI" the identifier stops at the zero byte. The padded text copies six bytes
// including that zero, so as a C string it ends after "ABC".
TEST_F(EstablishmentFileTest, IdentifierLengths) {
  struct Case {
    std::string id;
    std::string identifier;
    std::string padded;
  } cases[] = {
      {"ABCDEFGHI", "ABCDEFGHI", "ABCDEF000000000"},
      {std::string("ABCDEFGH\0", 9), "ABCDEFGH", "ABCDEF000000000"},
      {std::string("ABC\0EFGHI", 9), "ABC", "ABC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    map_ = FieldMap();
    ASSERT_EQ(Refusal(Write(Sealed(Record("KEYTEXT1", "FFFFFFFF", c.id)))), "");
    EXPECT_EQ(map_.establishment_texts[0], c.identifier);
    EXPECT_EQ(map_.establishment_texts[1], c.padded);
  }
}

TEST_F(EstablishmentFileTest, AnyChangedByteIsRefused) {
  const std::string good = Sealed(Record("12345678", "0A1B2C3D", "123456789"));
  // The offsets cover the first byte, both edges of the key and check fields, the id, the last
  // hashed byte and both ends of the stored value. Flipping the low bit of any of them must be
  // caught.
  for (size_t offset :
       {size_t{0}, size_t{89}, R::kKeyOffset, R::kKeyOffset + 7, size_t{120}, R::kCheckOffset,
        R::kCheckOffset + 7, size_t{180}, R::kIdOffset, size_t{201}, size_t{202}, size_t{205}}) {
    SCOPED_TRACE(offset);
    std::string bad = good;
    bad[offset] = static_cast<char>(bad[offset] ^ 0x01);
    window_.Clear();
    EXPECT_EQ(Refusal(Write(bad)), "*ZEMB* Arquivo de Estabelecimento Adulterado");
    EXPECT_EQ(window_.lines(), std::vector<std::string>{"*** Contactar Suporte Tecnico."});
  }
}

TEST_F(EstablishmentFileTest, ValueIsComparedAsStored) {
  std::string record = Record("12345678", "0A1B2C3D", "123456789");
  record.replace(R::kValueOffset, R::kValueLength, "A1D9");  // ":1=9" in letters
  // The comparison is a byte memcmp, so spelling nibbles 10 to 15 as letters instead of ':' to '?'
  // is refused.
  EXPECT_EQ(Refusal(Write(record)), "*ZEMB* Arquivo de Estabelecimento Adulterado");
}

TEST_F(EstablishmentFileTest, OnlyTheFirst206BytesCount) {
  const std::string good = Sealed(Record("12345678", "0A1B2C3D", "123456789"));
  // Trailing text, and a file grown to 10 MiB by resize_file, both still pass, because only sizeof
  // record bytes are read.
  EXPECT_EQ(Refusal(Write(good + "trailing bytes")), "");
  Write(good);
  fs::resize_file(path_, 10 * 1024 * 1024);
  EXPECT_EQ(Refusal(path_), "");
}

TEST_F(EstablishmentFileTest, UnreadableFiles) {
  const std::string good = Sealed(Record("12345678", "0A1B2C3D", "123456789"));
  const std::string missing = temp_ / "missing.dat";
  const std::string directory = temp_ / "subdir";
  const std::string fifo = temp_ / "fifo";
  fs::create_directory(directory);
  // Opening a FIFO with no writer would block a plain read-only open; here the check must refuse
  // it at once.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {Write(""), "*ZEMB* Erro ao ler \"" + path_ + "\""},
      {missing, "*ZEMB* Erro ao acessar \"" + missing + "\""},
      {directory, "*ZEMB* Erro ao acessar \"" + directory + "\""},
      {fifo, "*ZEMB* Erro ao acessar \"" + fifo + "\""},  // never waits for a writer
  };
  // The empty file opens but reads short, so it gets the read message rather than the access
  // message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    window_.Clear();
    EXPECT_EQ(Refusal(c.path), c.message);
    EXPECT_EQ(window_.lines(),
              std::vector<std::string>{"*** Confira a disponibilidade do arquivo no diretorio"});
  }
  window_.Clear();
  // At 205 bytes, one short of the record, the file also fails as a read.
  EXPECT_EQ(Refusal(Write(good.substr(0, 205))), "*ZEMB* Erro ao ler \"" + path_ + "\"");
  EXPECT_EQ(window_.lines(),
            std::vector<std::string>{"*** Confira a disponibilidade do arquivo no diretorio"});
}

// With no descriptor left the file is not at fault: the failure says so and
// is one the worker waits out, not a refusal of the file.
TEST_F(EstablishmentFileTest, NoDescriptorLeftIsNotTheFilesFault) {
  const std::string path = Write(Sealed(Record("12345678", "0A1B2C3D", "123456789")));
  std::string message;
  {
    // While in scope, the guard leaves the process no free descriptor, and the catch below expects
    // DescriptorsExhausted rather than Erro.
    testing::NoDescriptorLeft exhausted;
    ASSERT_TRUE(exhausted.active());
    try {
      CheckEstablishmentFile(path, map_);
    } catch (const DescriptorsExhausted& e) {
      message = e.what();
    }
  }
  EXPECT_EQ(message,
            "*ZEMB* Erro ao acessar \"" + path + "\" (limite de arquivos abertos do processo)");
  // A descriptor shortage logs nothing, unlike the refusals.
  EXPECT_TRUE(window_.lines().empty());
  // Once the guard leaves scope, descriptors are free again and the same sealed file is accepted.
  EXPECT_EQ(Refusal(path), "");
}

TEST_F(EstablishmentFileTest, PercentInThePathIsNotAFormat) {
  // The file does not exist. Its % signs must appear literally in the message, since the path is
  // passed as an argument and not as the format.
  const std::string odd = temp_ / "%s%n.dat";
  EXPECT_EQ(Refusal(odd), "*ZEMB* Erro ao acessar \"" + odd + "\"");
}

}  // namespace
}  // namespace zemb
