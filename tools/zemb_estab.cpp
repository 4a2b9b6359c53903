// zemb-estab: issues and verifies establishment files, the 206-byte records
// whose integrity value the server checks before it contacts the host.

#include <iostream>
#include <string>

#include "zemb/core/errors.h"
#include "zemb/integrity/establishment_file.h"
#include "zemb/platform/command_line.h"
#include "zemb/platform/cp1252.h"
#include "zemb/platform/error_text.h"
#include "zemb/platform/files.h"
#include "zemb/platform/last_error.h"
#include "zemb/model/field_map.h"

namespace {

using zemb::EstablishmentRecord;

constexpr int kExitOk = 0;
// Runtime failures exit with 1; argument errors go through UsageError, which gives 2 according to
// the usage text.
constexpr int kExitFailed = 1;

constexpr char kUsage[] =
    "Usage: zemb-estab issue FILE --id ID --key KEY --check CHECK [--data FILE]\n"
    "  or:  zemb-estab verify FILE\n"
    "Issues and verifies establishment files, the 206-byte records the server checks.\n"
    "\n"
    "issue writes FILE with its integrity value, under a temporary name that is\n"
    "then renamed into place. verify checks FILE as the server does; it prints\n"
    "\"OK <identifier>\" and exits 0, or prints the reason it is refused and exits 1.\n"
    "\n"
    "Options:\n"
    "  --id ID        establishment identifier, 1 to 9 characters (issue)\n"
    "  --key KEY      key text, exactly 8 characters (issue)\n"
    "  --check CHECK  check text, exactly 8 hexadecimal digits, 0-9 and A-F (issue)\n"
    "  --data FILE    a 206-byte file that supplies the other bytes (issue;\n"
    "                 default: blanks)\n"
    "  --help         show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0 done, 1 failed, 2 bad arguments.\n";

// Prefixes the program name and exits with kExitFailed, for problems found after the arguments
// were accepted.
int Failure(const std::string& message) {
  std::cerr << "zemb-estab: " << message << "\n";
  return kExitFailed;
}

// Only upper-case hex digits pass, so "0123abcd" is refused; an empty text would pass, but the
// length check runs first.
bool IsUpperHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

int Issue(const zemb::platform::CommandLine& args) {
  if (args.Operands().size() < 2) return args.UsageError("issue needs FILE");
  if (args.Operands().size() > 2) return args.UsageError("issue takes one FILE");
  const std::string path = args.Operands()[1];
  if (!args.Has("id") || !args.Has("key") || !args.Has("check")) {
    return args.UsageError("issue needs --id, --key and --check");
  }
  const std::string id = args.Value("id");
  const std::string key = args.Value("key");
  const std::string check = args.Value("check");
  const bool have_data = args.Has("data");
  // Read even without --data; it is only used when have_data is true.
  const std::string data = args.Value("data");
  if (id.empty() || id.size() > EstablishmentRecord::kIdLength) {
    return args.UsageError("the identifier must have 1 to 9 characters");
  }
  if (key.size() != EstablishmentRecord::kKeyLength) {
    return args.UsageError("the key text must have exactly 8 characters");
  }
  if (check.size() != EstablishmentRecord::kCheckLength || !IsUpperHex(check)) {
    return args.UsageError("the check text must be exactly 8 hexadecimal digits (0-9, A-F)");
  }

  // Without --data, every byte the fields below do not overwrite is a blank.
  std::string record(EstablishmentRecord::kSize, ' ');
  if (have_data) {
    std::string bytes;
    if (!zemb::platform::ReadRegularFile(data, bytes)) return Failure("cannot read " + data);
    if (bytes.size() != EstablishmentRecord::kSize) {
      return Failure(data + " holds " + std::to_string(bytes.size()) + " bytes, not 206");
    }
    // The data file replaces the whole record; key, check and identifier are then written over it,
    // whatever the file held there.
    record = bytes;
  }
  record.replace(EstablishmentRecord::kKeyOffset, EstablishmentRecord::kKeyLength, key);
  record.replace(EstablishmentRecord::kCheckOffset, EstablishmentRecord::kCheckLength, check);
  std::string id_field = id;
  // Shorter identifiers are padded with NUL bytes, so "1234" fills its field with "1234" followed
  // by NULs up to kIdLength.
  id_field.resize(EstablishmentRecord::kIdLength, '\0');
  record.replace(EstablishmentRecord::kIdOffset, EstablishmentRecord::kIdLength, id_field);
  char value[EstablishmentRecord::kValueLength];
  // Computed only after key, check and identifier are in place; moving this call earlier would
  // store a value computed over the old bytes.
  zemb::EstablishmentCheckValue(reinterpret_cast<const uint8_t*>(record.data()), value);
  // sizeof value copies exactly kValueLength bytes, so value needs no terminating NUL.
  record.replace(EstablishmentRecord::kValueOffset, EstablishmentRecord::kValueLength, value,
                 sizeof value);

  // The usual permissions of a new file, and on the device before it
  // replaces the old one.
  if (!zemb::platform::ReplaceFileContents(
          path, record, {.mode = zemb::platform::PlainCreateMode(), .sync = true})) {
    // The system's last error is put into the message to explain why the write failed.
    return Failure("cannot write " + path + ": " + zemb::platform::ErrorText(zemb::platform::LastError()));
  }
  return kExitOk;
}

int Verify(const zemb::platform::CommandLine& args) {
  // Verify takes no options, so any of the issue options is an argument error here.
  if (args.Operands().size() != 2 || args.Has("id") || args.Has("key") || args.Has("check") ||
      args.Has("data")) {
    return args.UsageError("verify needs exactly one FILE and no options");
  }
  const std::string path = args.Operands()[1];
  zemb::FieldMap map;
  try {
    zemb::CheckEstablishmentFile(path, map);
  } catch (const zemb::Erro& e) {
    // The refusal text is converted from CP1252 to UTF-8 and printed on standard output, as the
    // usage text describes, with exit code 1.
    std::cout << zemb::platform::Cp1252ToUtf8(e.what()) << "\n";
    return kExitFailed;
  }
  // On success, the identifier that CheckEstablishmentFile read into the map is printed; an absent
  // identifier prints as empty.
  std::cout << "OK " << map.establishment_texts[0].value_or("") << "\n";
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  zemb::platform::CommandLine args("zemb-estab", kUsage,
                                   {{"id", true}, {"key", true}, {"check", true}, {"data", true}});
  // Help, version and parse errors end the program here, with Finish supplying the exit code.
  if (args.Parse(argc, argv) != zemb::platform::CommandLine::kRun) return args.Finish();
  if (args.Operands().empty()) return args.UsageError("no command");
  const std::string& command = args.Operands()[0];
  if (command == "issue") return Issue(args);
  if (command == "verify") return Verify(args);
  return args.UsageError("unknown command " + command);
}
