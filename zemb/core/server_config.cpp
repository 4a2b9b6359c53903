#include "zemb/core/server_config.h"

#include <atomic>
#include <cstdio>

#include "zemb/core/diagnostics.h"
#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/error_text.h"
#include "zemb/platform/host_lookup.h"
#include "zemb/platform/profile.h"

namespace zemb {
namespace {

std::atomic<HostResolver> host_resolver{nullptr};
// Set by RequestSettingsCheck (a signal handler may call it).
std::atomic<bool> check_requested{false};

// Reloads address group `i`; true when any host key was found.
bool LoadAddressGroup(const platform::IniFile& ini, int i, AddressGroup& group) {
  char section[16];
  std::snprintf(section, sizeof section, "End%d", i);
  std::vector<AddressGroup::Entry> entries;
  bool found = false;
  for (int k = 0; k < AddressGroup::kMaxAddresses; ++k) {
    char key[8];
    if (k == 0) {
      std::snprintf(key, sizeof key, "url");
    } else {
      std::snprintf(key, sizeof key, "url%d", k);
    }
    std::string host = ini.GetString(section, key, "");
    if (host.size() < AddressGroup::kMinHostLength) continue;
    found = true;
    uint32_t address = 0;
    int rc = ResolveIPv4(host, address);
    if (rc != 0) {
      GravaLog("gethostbyname Error = %d", rc);
      Diagnose("[%s] %s \"%s\": gethostbyname Error = %d (%s)", section, key, host.c_str(), rc,
               platform::LookUpErrorText(rc).c_str());
      continue;
    }
    entries.push_back({host, address});
  }
  group.Assign(entries, ini.GetInt(section, "Port", 0));
  return found;
}

// Reloads parameter group `i`; true when any path was stored.
bool LoadParamGroup(const platform::IniFile& ini, int i, ParamGroup& group) {
  char section[16];
  char key[16];
  std::snprintf(section, sizeof section, "par%1d", i);
  platform::MutexLock guard(group.lock);
  for (auto& path : group.paths) path.reset();

  bool found = false;
  std::snprintf(key, sizeof key, "par%1d", i);
  std::string value = ini.GetString("PEstab", key, "");
  if (value.size() >= ParamGroup::kMinPathLength) {
    group.paths[0] = value;
    found = true;
  }
  for (int j = 0; j < ParamGroup::kMaxPaths; ++j) {
    std::snprintf(key, sizeof key, "arq%d", j);
    value = ini.GetString(section, key, "");
    if (value.size() >= ParamGroup::kMinPathLength) {
      group.paths[j] = value;
      found = true;
    }
  }
  return found;
}

std::string DirectorySetting(const platform::IniFile& ini, const char* key) {
  return ExchangeDirectory(ini.GetString("Diretorios", key, "."));
}

}  // namespace

std::string ExchangeDirectory(const std::string& value) { return value.empty() ? "." : value; }

ServerConfig::ServerConfig(std::string settings_path) : settings_path_(std::move(settings_path)) {}

std::string ServerConfig::InputDir() const {
  platform::MutexLock guard(lock_);
  return input_dir_;
}

std::string ServerConfig::OutputDir() const {
  platform::MutexLock guard(lock_);
  return output_dir_;
}

std::string ServerConfig::InputMask() const {
  platform::MutexLock guard(lock_);
  return input_mask_;
}

std::string ServerConfig::SweepMask() const {
  platform::MutexLock guard(lock_);
  return sweep_mask_;
}

int ServerConfig::NameWidth() const {
  platform::MutexLock guard(lock_);
  return name_width_;
}

uint32_t ServerConfig::TOutIni() const {
  platform::MutexLock guard(lock_);
  return check_period_ms_;
}

int ServerConfig::TOutCnf() const {
  platform::MutexLock guard(lock_);
  return tout_cnf_;
}

int ServerConfig::TOutCnx() const {
  platform::MutexLock guard(lock_);
  return tout_cnx_;
}

int ServerConfig::MaxInFlight() const {
  platform::MutexLock guard(lock_);
  return max_in_flight_;
}

std::string ServerConfig::ParamFilePath(int group, int index) {
  if (group >= 0 && group < kGroups && index >= 0 && index < ParamGroup::kMaxPaths) {
    ParamGroup& params = param_groups_[group];
    platform::MutexLock guard(params.lock);
    if (params.paths[index]) return *params.paths[index];
  }
  throw Erro::Format("*ZEMB* Faltando 'Par%d', 'arq%d'", group, index);
}

void LoadConfig(ServerConfig& config) {
  const platform::IniFile ini = platform::IniFile::Load(config.settings_path_);
  {
    platform::MutexLock guard(config.lock_);
    config.check_period_ms_ = static_cast<uint32_t>(ini.GetInt("Tempos", "TOutIni", 10)) * 1000u;
    config.tout_cnf_ = ini.GetInt("Tempos", "TOutCnf", 30);
    config.tout_cnx_ = ini.GetInt("Tempos", "TOutCnx", 3);
    // The separator is appended even when the value already ends with one.
    config.input_dir_ = DirectorySetting(ini, "Entrada") + platform::kPathSeparator;
    config.input_mask_ = config.input_dir_ + "*.ENV";
    config.output_dir_ = DirectorySetting(ini, "Saida") + platform::kPathSeparator;
    SetLogDirectory(ini.GetString("Diretorios", "Errlog", ""));
    int width = ini.GetInt("Diretorios", "TamNomeArq", 8);
    config.name_width_ = width < 8 ? 8 : (width > 16 ? 16 : width);
    const int max_in_flight =
        ini.GetInt("Limites", "MaxPedidos", ServerConfig::kDefaultMaxInFlight);
    config.max_in_flight_ =
        max_in_flight < 1 ? 1
                          : (max_in_flight > ServerConfig::kMaxInFlight ? ServerConfig::kMaxInFlight
                                                                        : max_in_flight);
    // Once on, the sweep stays on until the next start.
    if (ini.GetInt("Deleta", "Log", 0) != 0) config.sweep_mask_ = config.input_dir_ + "*.log";
  }

  bool any_url = false;
  bool any_par = false;
  for (int i = 0; i < ServerConfig::kGroups; ++i) {
    any_url |= LoadAddressGroup(ini, i, config.address_groups_[i]);
    any_par |= LoadParamGroup(ini, i, config.param_groups_[i]);
  }
  if (!any_url) throw Err("\n*** Nenhuma 'url' especificada!!!");
  if (!any_par) throw Err("\n*** Nenhum 'Par' especificado!!!");
}

void AddressGroup::Assign(const std::vector<Entry>& entries, int port) {
  platform::MutexLock guard(lock_);
  count_ = 0;
  for (int k = 0; k < kMaxAddresses; ++k) {
    const bool filled = static_cast<size_t>(k) < entries.size();
    host_texts_[k] = filled ? entries[static_cast<size_t>(k)].host_text : std::string();
    addresses_[k] = filled ? entries[static_cast<size_t>(k)].address : 0;
    if (filled) ++count_;
  }
  current_ = 0;
  port_ = port;
}

bool AddressGroup::Get(int index, Entry& entry, int& port) const {
  platform::MutexLock guard(lock_);
  port = port_;
  if (index < 0 || index >= count_) return false;
  entry.host_text = host_texts_[index];
  entry.address = addresses_[index];
  return true;
}

void AddressGroup::SetEntry(int index, const Entry& entry) {
  platform::MutexLock guard(lock_);
  if (index < 0 || index >= count_) return;
  host_texts_[index] = entry.host_text;
  addresses_[index] = entry.address;
}

int AddressGroup::Count() const {
  platform::MutexLock guard(lock_);
  return count_;
}

int AddressGroup::Current() const {
  platform::MutexLock guard(lock_);
  return current_;
}

void AddressGroup::SetCurrent(int index) {
  platform::MutexLock guard(lock_);
  current_ = index;
}

void AddressGroup::MoveOnFrom(int tried) {
  platform::MutexLock guard(lock_);
  // Concurrent failures on one address move the index on once.
  if (current_ == tried && count_ > 0) current_ = (tried + 1) % count_;
}

bool ReloadIfChanged(ServerConfig& config) {
  if (!config.checked_once_) {
    config.checked_once_ = true;
    config.last_check_tick_ = platform::TickCount();
  }
  const bool requested = check_requested.exchange(false);
  if (!requested && config.TOutIni() > platform::TicksSince(config.last_check_tick_)) return false;

  platform::FileTime time;
  if (platform::GetFileLastWriteTime(config.settings_path_, time)) {
    if (requested || !(time == config.last_write_)) {
      config.last_write_ = time;
      LoadConfig(config);
    }
  } else if (config.last_write_ == platform::FileTime{}) {
    // A settings file that cannot be opened keeps the settings already
    // loaded; at the very first check there are none, so load the defaults,
    // which stop the server with the 'url' message.
    LoadConfig(config);
  }
  config.last_check_tick_ = platform::TickCount();
  return true;
}

int ResolveIPv4(const std::string& host, uint32_t& address) {
  if (platform::ParseIPv4(host, address)) return 0;
  HostResolver resolver = host_resolver.load();
  return resolver ? resolver(host, address) : platform::LookUpIPv4(host, address);
}

void SetHostResolverForTesting(HostResolver resolver) { host_resolver.store(resolver); }

void RequestSettingsCheck() { check_requested.store(true); }

}  // namespace zemb
