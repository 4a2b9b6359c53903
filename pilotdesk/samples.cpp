#include "pilotdesk/samples.h"

#include "zemb/platform/profile.h"

namespace zemb::pilotdesk {
namespace {

void Take(const platform::IniFile& ini, const char* key, std::string* value) {
  // A sentinel that no INI value can hold tells "missing" from "empty".
  static constexpr char kMissing[] = "\n";
  std::string text = ini.GetString("Amostra", key, kMissing);
  if (text != kMissing) *value = text;
}

}  // namespace

Samples LoadSamples(const std::string& path) {
  platform::IniFile ini = platform::IniFile::Load(path);
  Samples samples;
  Take(ini, "CNPJ", &samples.cnpj);
  Take(ini, "Usuario", &samples.usuario);
  Take(ini, "Senha", &samples.senha);
  Take(ini, "Cartao", &samples.cartao);
  Take(ini, "Autorizacao", &samples.autorizacao);
  return samples;
}

}  // namespace zemb::pilotdesk
