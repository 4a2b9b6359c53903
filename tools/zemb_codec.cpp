// zemb-codec: packs a request file into the message the server would send to
// the host, or decodes a host answer record into response lines.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/catalogue/unpack_response.h"
#include "zemb/core/errors.h"
#include "zemb/platform/files.h"
#include "zemb/transactions/field_map.h"
#include "zemb/transactions/request_message.h"
#include "zemb/transactions/request_reader.h"

namespace zemb {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

// Response lines carry at most this many characters of a value, as in the
// server's response files.
constexpr int kMaxTextLength = 248;

int Usage() {
  std::fputs(
      "usage: zemb-codec pack FILE [--estab ID] [--counter N]\n"
      "       zemb-codec unpack --tx CODE [--width N] HEX\n"
      "\n"
      "pack    reads the request file FILE, adds the establishment fields (from\n"
      "        --estab: 901 = ID, 902 = its first 6 characters + \"000000000\";\n"
      "        without it the file must carry them) and the transaction's\n"
      "        constant fields, and prints the whole host message (prefix,\n"
      "        header with counter N, default 0, and record) as hex on one line.\n"
      "unpack  decodes the answer record HEX (the bytes after the answer header)\n"
      "        of transaction CODE and prints the response lines\n"
      "        \"FFF-OOO = value\", ended by LF; field 001 has N digits\n"
      "        (default 8) and the value 0.\n"
      "Exit codes: 0 done, 1 request or answer refused (message on stderr),\n"
      "2 usage.\n",
      stderr);
  return kExitUsage;
}

bool ParseNumber(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= low && value <= high;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHex(const char* text, std::vector<uint8_t>& bytes) {
  const size_t n = std::strlen(text);
  if (n % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < n; i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

int Pack(int argc, char** argv) {
  const char* file = nullptr;
  const char* estab = nullptr;
  long counter = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--estab") == 0 && i + 1 < argc) {
      estab = argv[++i];
    } else if (std::strcmp(argv[i], "--counter") == 0 && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 0, 255, counter)) return Usage();
    } else if (argv[i][0] != '-' && file == nullptr) {
      file = argv[i];
    } else {
      return Usage();
    }
  }
  if (file == nullptr) return Usage();

  platform::UniqueFile stream(std::fopen(file, "rb"));
  if (!stream) {
    std::fprintf(stderr, "zemb-codec: cannot open %s\n", file);
    return kExitRefused;
  }
  FieldMap map;
  if (!ReadRequest(map, std::move(stream))) {
    std::fprintf(stderr, "zemb-codec: %s holds 3 request lines or fewer\n", file);
    return kExitRefused;
  }
  if (map.catalogueRow < 0) {
    const Erro e = Erro::Format("*ZEMB* Campo [%03d-%03d = %02d] invalido", 11, 0,
                                map.transactionCode);
    std::fprintf(stderr, "%s\n", e.what());
    return kExitRefused;
  }
  if (estab != nullptr) {
    map.establishmentTexts[0] = estab;
    map.establishmentTexts[1] = std::string(estab, strnlen(estab, 6)) + "000000000";
  }
  try {
    const ByteBuffer message = BuildRequestMessage(map, TransactionCatalogue[map.catalogueRow],
                                                   static_cast<uint8_t>(counter));
    for (size_t i = 0; i < message.used; ++i) std::printf("%02x", message.data[i]);
    std::printf("\n");
  } catch (const Erro& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return kExitRefused;
  }
  return kExitOk;
}

int Unpack(int argc, char** argv) {
  long code = -1;
  long width = 8;
  const char* hex = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tx") == 0 && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 0, 255, code)) return Usage();
    } else if (std::strcmp(argv[i], "--width") == 0 && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 1, 18, width)) return Usage();
    } else if (argv[i][0] != '-' && hex == nullptr) {
      hex = argv[i];
    } else {
      return Usage();
    }
  }
  if (code < 0 || hex == nullptr) return Usage();
  const int row = FindTransaction(static_cast<int32_t>(code));
  if (row < 0) {
    std::fprintf(stderr, "zemb-codec: no transaction %ld\n", code);
    return Usage();
  }
  std::vector<uint8_t> bytes;
  if (!ParseHex(hex, bytes)) {
    std::fprintf(stderr, "zemb-codec: not an even number of hex digits\n");
    return Usage();
  }
  // The answer area the server receives into: zero-filled, as long as the
  // longest answer of the transaction, which a longer answer does not fit.
  const TransactionDef& def = TransactionCatalogue[row];
  const size_t capacity = static_cast<size_t>(def.responseLayout.MaxLength());
  if (bytes.size() > capacity) {
    std::fprintf(stderr, "zemb-codec: answer of %zu bytes, at most %zu fit\n", bytes.size(),
                 capacity);
    return kExitRefused;
  }
  bytes.resize(capacity, 0);

  FieldMap map;
  try {
    UnpackResponse(map, bytes.data(), bytes.size(), def, static_cast<int>(width));
  } catch (const Erro& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return kExitRefused;
  }
  for (const FieldEntry& entry : map.entries()) {
    std::printf("%03d-%03d = %.*s\n", entry.field, entry.occurrence, kMaxTextLength,
                entry.text.c_str());
  }
  return kExitOk;
}

}  // namespace
}  // namespace zemb

int main(int argc, char** argv) {
  zemb::BuildTransactionIndex();
  if (argc >= 2 && std::strcmp(argv[1], "pack") == 0) return zemb::Pack(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "unpack") == 0) return zemb::Unpack(argc, argv);
  return zemb::Usage();
}
