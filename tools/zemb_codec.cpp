// zemb-codec: packs a request file into the message the server would send to
// the host, or decodes a host answer record into response lines.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/catalogue/unpack_response.h"
#include "zemb/core/errors.h"
#include "zemb/platform/command_line.h"
#include "zemb/platform/files.h"
#include "zemb/model/field_map.h"
#include "zemb/transactions/request_message.h"
#include "zemb/transactions/request_reader.h"

namespace zemb {
namespace {

// Bad arguments exit with 2, the value the usage text gives for argument errors; that code comes
// from UsageError.
constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;

// Response lines carry at most this many characters of a value, as in the
// server's response files.
constexpr int kMaxTextLength = 248;

// Besides being printed for --help, this text is also what the command-line tests check: the first
// line, a description line, and option lines of at most 80 characters.
constexpr char kUsage[] =
    "Usage: zemb-codec pack FILE [--estab ID] [--counter N]\n"
    "  or:  zemb-codec unpack --tx CODE [--width N] HEX\n"
    "Shows the bytes a request becomes on the wire, and decodes an answer record.\n"
    "\n"
    "pack reads the request file FILE, adds the establishment fields and the\n"
    "transaction's constant fields, and prints the whole host message (prefix,\n"
    "header and record) as hex on one line. unpack decodes the answer record HEX\n"
    "(the bytes after the answer header) of transaction CODE and prints the\n"
    "response lines \"FFF-OOO = value\", ended by LF.\n"
    "\n"
    "Options:\n"
    "  --estab ID   (pack) 901 = ID, 902 = its first 6 characters + \"000000000\";\n"
    "               without it the file must carry them\n"
    "  --counter N  (pack) message counter of the header, 0 to 255 (default 0)\n"
    "  --tx CODE    (unpack) transaction code of the answer (required)\n"
    "  --width N    (unpack) digits of field 001, 1 to 18 (default 8); its value is 0\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0 done, 1 request or answer refused (message on standard error), 2 bad\n"
    "  arguments.\n";

// Accepts upper- and lower-case digits, so "aF" and "Af" both decode; any other character gives
// -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length is checked before bytes is cleared, and a bad digit later leaves the bytes decoded so
// far; an empty text gives no bytes and true. For example, "0aFf" gives {0x0a, 0xff}.
bool ParseHex(const char* text, std::vector<uint8_t>& bytes) {
  const size_t n = std::strlen(text);
  if (n % 2 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < n; i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    // << binds tighter than |, so this is (high << 4) | low; for example 'F','f' gives 0xff.
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

int Pack(const platform::CommandLine& args) {
  // The operands still include the command word, so two operands means "pack FILE".
  if (args.Operands().size() != 2) return args.UsageError("pack needs exactly one FILE");
  if (args.Has("tx") || args.Has("width"))
    return args.UsageError("--tx and --width are for unpack");
  const char* file = args.Operands()[1].c_str();
  const std::string estab_text = args.Value("estab");
  // The pointer is null only when --estab is absent; "--estab=" still gives an empty identifier.
  const char* estab = args.Has("estab") ? estab_text.c_str() : nullptr;
  long long counter = 0;
  // The range 0 to 255 is what makes the uint8_t cast below lossless.
  if (args.Has("counter") && !platform::ParseInteger(args.Value("counter"), 0, 255, counter)) {
    return args.UsageError("bad --counter '" + args.Value("counter") + "'");
  }

  platform::UniqueFile stream(std::fopen(file, "rb"));
  if (!stream) {
    std::fprintf(stderr, "zemb-codec: cannot open %s\n", file);
    return kExitRefused;
  }
  FieldMap map;
  // The open stream is moved into ReadRequest, so this function no longer uses it afterwards.
  if (!ReadRequest(map, std::move(stream))) {
    std::fprintf(stderr, "zemb-codec: %s holds 3 request lines or fewer\n", file);
    return kExitRefused;
  }
  // A negative row means the request's field 011 named no catalogue transaction; the message is
  // worded like the server's own for that field.
  if (map.catalogue_row < 0) {
    const Erro e =
        Erro::Format("*ZEMB* Campo [%03d-%03d = %02d] invalido", 11, 0, map.transaction_code);
    std::fprintf(stderr, "%s\n", e.what());
    return kExitRefused;
  }
  if (estab != nullptr) {
    map.establishment_texts[0] = estab;
    // strnlen keeps identifiers shorter than 6 characters intact: "12345678" gives
    // "123456000000000", and "1234" gives "1234000000000".
    map.establishment_texts[1] = std::string(estab, strnlen(estab, 6)) + "000000000";
  }
  try {
    const ByteBuffer message = BuildRequestMessage(map, TransactionCatalogue[map.catalogue_row],
                                                   static_cast<uint8_t>(counter));
    // Only the used bytes are printed, two lower-case hex digits per byte, all on one line.
    for (size_t i = 0; i < message.used; ++i) std::printf("%02x", message.data[i]);
    std::printf("\n");
  } catch (const Erro& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return kExitRefused;
  }
  return kExitOk;
}

int Unpack(const platform::CommandLine& args) {
  if (args.Operands().size() != 2) return args.UsageError("unpack needs exactly one HEX");
  if (args.Has("estab") || args.Has("counter")) {
    return args.UsageError("--estab and --counter are for pack");
  }
  long long code = -1;
  long long width = 8;
  if (!args.Has("tx")) return args.UsageError("unpack needs --tx CODE");
  // A code in range must also exist in the catalogue, which is checked after the hex operand is
  // read.
  if (!platform::ParseInteger(args.Value("tx"), 0, 255, code)) {
    return args.UsageError("bad --tx '" + args.Value("tx") + "'");
  }
  if (args.Has("width") && !platform::ParseInteger(args.Value("width"), 1, 18, width)) {
    return args.UsageError("bad --width '" + args.Value("width") + "'");
  }
  const char* hex = args.Operands()[1].c_str();
  const int row = FindTransaction(static_cast<int32_t>(code));
  if (row < 0) {
    return args.UsageError("no transaction " + std::to_string(code));
  }
  std::vector<uint8_t> bytes;
  if (!ParseHex(hex, bytes)) {
    return args.UsageError("not an even number of hex digits");
  }
  // The answer area the server receives into: zero-filled, as long as the
  // longest answer of the transaction, which a longer answer does not fit.
  const TransactionDef& def = TransactionCatalogue[row];
  // The largest answer this transaction's response layout can hold.
  const size_t capacity = static_cast<size_t>(def.response_layout.MaxLength());
  if (bytes.size() > capacity) {
    std::fprintf(stderr, "zemb-codec: answer of %zu bytes, at most %zu fit\n", bytes.size(),
                 capacity);
    return kExitRefused;
  }
  // Pads with zero bytes up to the capacity: 10 bytes read against a capacity of 40 gain 30 zeros.
  bytes.resize(capacity, 0);

  FieldMap map;
  try {
    // Field 001 is decoded with `width` digits, 8 unless --width set it.
    UnpackResponse(map, bytes.data(), bytes.size(), def, static_cast<int>(width));
  } catch (const Erro& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return kExitRefused;
  }
  for (const FieldEntry& entry : map.entries()) {
    // %.*s cuts each value off after 248 characters, so a longer text is printed shortened.
    std::printf("%03d-%03d = %.*s\n", entry.field, entry.occurrence, kMaxTextLength,
                entry.text.c_str());
  }
  return kExitOk;
}

}  // namespace
}  // namespace zemb

int main(int argc, char** argv) {
  zemb::platform::CommandLine args(
      "zemb-codec", zemb::kUsage,
      {{"estab", true}, {"counter", true}, {"tx", true}, {"width", true}});
  // Any result other than kRun, such as --help, --version or a parse error, is handled by Finish,
  // and its return value becomes the exit code.
  if (args.Parse(argc, argv) != zemb::platform::CommandLine::kRun) return args.Finish();
  // The command is the first operand and stays in Operands(), which is why Pack and Unpack expect
  // exactly two operands.
  const std::string command = args.Operands().empty() ? "" : args.Operands()[0];
  if (command == "pack") return zemb::Pack(args);
  if (command == "unpack") return zemb::Unpack(args);
  return args.UsageError(command.empty() ? "no command" : "unknown command " + command);
}
