// zemb-estab: issues and verifies establishment files, the 206-byte records
// whose integrity value the server checks before it contacts the host.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "zemb/core/errors.h"
#include "zemb/integrity/establishment_file.h"
#include "zemb/platform/cp1252.h"
#include "zemb/transactions/field_map.h"

namespace {

using zemb::EstablishmentRecord;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: zemb-estab issue FILE --id ID --key KEY --check CHECK [--data FILE]\n"
    "       zemb-estab verify FILE\n"
    "\n"
    "issue   writes FILE, a 206-byte establishment file, with its integrity value.\n"
    "          --id ID        establishment identifier, 1 to 9 characters\n"
    "          --key KEY      key text, exactly 8 characters\n"
    "          --check CHECK  check text, exactly 8 hexadecimal digits (0-9, A-F)\n"
    "          --data FILE    a 206-byte file that supplies the other bytes\n"
    "                         (default: blanks)\n"
    "        FILE is written under a temporary name and then renamed into place.\n"
    "verify  checks FILE as the server does; prints \"OK <identifier>\" and exits 0,\n"
    "        or prints the reason it is refused and exits 1.\n"
    "\n"
    "Exit codes: 0 done, 1 failed, 2 bad arguments.\n";

int UsageError(const std::string& message) {
  std::cerr << "zemb-estab: " << message << "\n\n" << kUsage;
  return kExitUsage;
}

int Failure(const std::string& message) {
  std::cerr << "zemb-estab: " << message << "\n";
  return kExitFailed;
}

bool IsUpperHex(const std::string& text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Writes `bytes` to a new file beside `path` and renames it over `path`.
bool WriteInPlace(const std::string& path, const std::string& bytes, std::string& error) {
  std::string temporary = path + ".XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    error = "cannot create a temporary file beside " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string failure;
  // mkstemp creates 0600; give the file the usual permissions of a new file.
  mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) failure = std::strerror(errno);
  size_t written = 0;
  while (failure.empty() && written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = n < 0 ? std::strerror(errno) : "short write";
    } else {
      written += static_cast<size_t>(n);
    }
  }
  if (failure.empty() && ::fsync(fd) != 0) failure = std::strerror(errno);
  if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
  if (failure.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = std::strerror(errno);
  }
  if (failure.empty()) return true;
  ::unlink(temporary.c_str());
  error = "cannot write " + path + ": " + failure;
  return false;
}

int Issue(int argc, char** argv) {
  if (argc < 3) return UsageError("issue needs FILE");
  const std::string path = argv[2];
  std::string id;
  std::string key;
  std::string check;
  std::string data;
  bool have_id = false, have_key = false, have_check = false, have_data = false;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return UsageError(option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--id") {
      id = value, have_id = true;
    } else if (option == "--key") {
      key = value, have_key = true;
    } else if (option == "--check") {
      check = value, have_check = true;
    } else if (option == "--data") {
      data = value, have_data = true;
    } else {
      return UsageError("unknown option " + option);
    }
  }
  if (!have_id || !have_key || !have_check) return UsageError("issue needs --id, --key and --check");
  if (id.empty() || id.size() > EstablishmentRecord::kIdLength) {
    return UsageError("the identifier must have 1 to 9 characters");
  }
  if (key.size() != EstablishmentRecord::kKeyLength) {
    return UsageError("the key text must have exactly 8 characters");
  }
  if (check.size() != EstablishmentRecord::kCheckLength || !IsUpperHex(check)) {
    return UsageError("the check text must be exactly 8 hexadecimal digits (0-9, A-F)");
  }

  std::string record(EstablishmentRecord::kSize, ' ');
  if (have_data) {
    std::ifstream in(data, std::ios::binary);
    if (!in) return Failure("cannot read " + data);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != EstablishmentRecord::kSize) {
      return Failure(data + " holds " + std::to_string(bytes.size()) + " bytes, not 206");
    }
    record = bytes;
  }
  record.replace(EstablishmentRecord::kKeyOffset, EstablishmentRecord::kKeyLength, key);
  record.replace(EstablishmentRecord::kCheckOffset, EstablishmentRecord::kCheckLength, check);
  std::string id_field = id;
  id_field.resize(EstablishmentRecord::kIdLength, '\0');
  record.replace(EstablishmentRecord::kIdOffset, EstablishmentRecord::kIdLength, id_field);
  char value[EstablishmentRecord::kValueLength];
  zemb::EstablishmentCheckValue(reinterpret_cast<const uint8_t*>(record.data()), value);
  record.replace(EstablishmentRecord::kValueOffset, EstablishmentRecord::kValueLength, value,
                 sizeof value);

  std::string error;
  if (!WriteInPlace(path, record, error)) return Failure(error);
  return kExitOk;
}

int Verify(int argc, char** argv) {
  if (argc != 3) return UsageError("verify needs exactly one FILE");
  zemb::FieldMap map;
  try {
    zemb::CheckEstablishmentFile(argv[2], map);
  } catch (const zemb::Erro& e) {
    std::cout << zemb::platform::Cp1252ToUtf8(e.what()) << "\n";
    return kExitFailed;
  }
  std::cout << "OK " << map.establishmentTexts[0].value_or("") << "\n";
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("no command");
  const std::string command = argv[1];
  if (command == "-h" || command == "--help") {
    std::cout << kUsage;
    return kExitOk;
  }
  if (command == "issue") return Issue(argc, argv);
  if (command == "verify") return Verify(argc, argv);
  return UsageError("unknown command " + command);
}
