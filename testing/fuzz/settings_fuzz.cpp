// The settings reader and the settings load on whole zemb.ini files. Host
// names are never looked up: a stand-in resolver accepts every name, so no
// log line is written to whatever log directory the file names.

#include <cstring>
#include <memory>
#include <string>

#include "testing/fuzz/fuzz_support.h"
#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/server_config.h"
#include "zemb/platform/profile.h"

namespace {

namespace fuzz = zemb::fuzz;
using zemb::platform::IniFile;

// Every name resolves without a lookup to an address equal to its length, and 0 is always
// returned.
int AcceptEveryName(const std::string& host, uint32_t& address) {
  address = static_cast<uint32_t>(host.size());
  return 0;
}

bool EndsWithSlash(const std::string& dir) { return !dir.empty() && dir.back() == '/'; }

// Reads a fixed set of section and key pairs, including numbered sections, both from the file on
// disk and from the same text parsed in memory. Both reads must agree, and each value must stay
// within kValueLimit and hold no newline.
void CheckReader(const IniFile& loaded, const IniFile& parsed) {
  static const char* const kKeys[][2] = {
      {"Tempos", "TOutIni"},
      {"Tempos", "TOutCnf"},
      {"Tempos", "TOutCnx"},
      {"Diretorios", "Entrada"},
      {"Diretorios", "Saida"},
      {"Diretorios", "Errlog"},
      {"Diretorios", "TamNomeArq"},
      {"Deleta", "Log"},
      {"End0", "url"},
      {"End1", "url3"},
      {"End2", "Port"},
      {"PEstab", "par0"},
      {"par1", "arq9"},
  };
  for (const auto& key : kKeys) {
    const std::string value = parsed.GetString(key[0], key[1], "");
    FUZZ_CHECK(value == loaded.GetString(key[0], key[1], ""), "the file reads like its text");
    FUZZ_CHECK(value.size() <= IniFile::kValueLimit, value);
    FUZZ_CHECK(value.find('\n') == std::string::npos, value);
    // The same default on both sides makes an absent entry compare equal, so only a real
    // disagreement between the two readers fails.
    FUZZ_CHECK(parsed.GetInt(key[0], key[1], 7) == loaded.GetInt(key[0], key[1], 7), key[1]);
  }
}

void CheckLoaded(const zemb::ServerConfig& config) {
  const std::shared_ptr<const zemb::Settings> settings = config.Current();
  const std::string in = config.InputDir();
  FUZZ_CHECK(EndsWithSlash(in) && EndsWithSlash(config.OutputDir()), in);
  // No value ever makes the file system root an exchange directory by
  // accident: "/" takes a setting of "/" (giving "//").
  FUZZ_CHECK(in != "/" && config.OutputDir() != "/", "an empty value became the root");
  // The input mask is the input directory plus "*.ENV"; the sweep mask, when set, is the input
  // directory plus "*.log".
  FUZZ_CHECK(config.InputMask() == in + "*.ENV", config.InputMask());
  const std::string sweep = config.SweepMask();
  FUZZ_CHECK(sweep.empty() || sweep == in + "*.log", sweep);
  // The name width must stay within 8 to 16 whatever the file says.
  FUZZ_CHECK(config.NameWidth() >= 8 && config.NameWidth() <= 16, "name width");
  for (int g = 0; g < zemb::ServerConfig::kGroups; ++g) {
    // Each group's count must stay within kMaxAddresses, and every counted entry must be readable
    // with a host text of 2 to kValueLimit characters.
    zemb::AddressGroup& group = settings->Addresses(g);
    const int count = group.Count();
    FUZZ_CHECK(count >= 0 && count <= zemb::AddressGroup::kMaxAddresses, "count");
    for (int k = 0; k < count; ++k) {
      zemb::AddressGroup::Entry entry;
      int port = 0;
      FUZZ_CHECK(group.Get(k, entry, port), "entry");
      FUZZ_CHECK(entry.host_text.size() >= 2 && entry.host_text.size() <= IniFile::kValueLimit,
                 entry.host_text);
    }
    // Every path index is tried. An index that yields a path must give 4 to kValueLimit
    // characters, and one that throws must throw an Erro whose message starts with "*ZEMB*
    // Faltando 'Par".
    for (int index = 0; index < zemb::ParamGroup::kMaxPaths; ++index) {
      try {
        const std::string path = settings->ParamFilePath(g, index);
        FUZZ_CHECK(path.size() >= 4 && path.size() <= IniFile::kValueLimit, path);
      } catch (const zemb::Erro& e) {
        FUZZ_CHECK(std::strncmp(e.what(), "*ZEMB* Faltando 'Par", 20) == 0, e.what());
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The resolver is installed once per process through a static initializer; the comma operator
  // supplies the bool to store.
  static const bool ready = (zemb::SetHostResolverForTesting(AcceptEveryName), true);
  (void)ready;
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The text is written to disk so that IniFile::Load and ServerConfig read the same bytes that
  // Parse sees.
  const std::string path = fuzz::ScratchDir() + "/zemb.ini";
  fuzz::WriteWholeFile(path, text);

  CheckReader(IniFile::Load(path), IniFile::Parse(text));

  zemb::ServerConfig config(path);
  try {
    zemb::LoadConfig(config);
  } catch (const zemb::Err& e) {
    FUZZ_CHECK(std::strstr(e.what(), "Nenhum") != nullptr ||
                   std::strstr(e.what(), "Configura\xE7\xE3o inv\xE1lida") != nullptr,
               e.what());
    // Refused whole: nothing in force.
    FUZZ_CHECK(!config.Current(), "a refused file left settings in force");
  }
  // Clears the log directory the load may have set, so it does not carry over to the next input.
  zemb::SetLogDirectory("");
  // The loaded settings are checked only when some are in force.
  if (config.Current()) CheckLoaded(config);
  return 0;
}
