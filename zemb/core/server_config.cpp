#include "zemb/core/server_config.h"

#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "zemb/core/diagnostics.h"
#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/metrics_file.h"
#include "zemb/core/settings_rules.h"
#include "zemb/core/system_events.h"
#include "zemb/platform/cp1252.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/error_text.h"
#include "zemb/platform/host_lookup.h"
#include "zemb/platform/profile.h"

namespace zemb {
namespace {

std::atomic<HostResolver> host_resolver{nullptr};
// Set by RequestSettingsCheck (a signal handler may call it).
std::atomic<bool> check_requested{false};
std::atomic<void (*)(const std::string&)> read_hook{nullptr};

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

constexpr char kNoUrl[] = "\n*** Nenhuma 'url' especificada!!!";
constexpr char kNoPar[] = "\n*** Nenhum 'Par' especificado!!!";
constexpr char kInvalid[] = "\n*** Configura\xE7\xE3o inv\xE1lida!!!";
// What fits a log line before kKept.
constexpr size_t kLongestReasons = 240;
constexpr char kKept[] =
    "; mantidas as configura\xE7\xF5"
    "es em uso";

// How often, and how far apart, the start-up reads a file that keeps
// changing while it is read before it takes what it read.
constexpr int kStartReadAttempts = 50;
constexpr uint32_t kStartReadPauseMs = 100;

// One load of the settings text: the settings it makes and what stands
// against putting them in force.
struct Candidate {
  std::shared_ptr<Settings> settings = std::make_shared<Settings>();
  bool any_url = false;
  bool any_par = false;
  std::vector<std::string> refusals;     // values out of range
  std::vector<std::string> directories;  // directories that do not exist
};

// An integer setting, refused when out of its range.
int Integer(const platform::IniFile& ini, const char* section, const char* key, int fallback,
            Candidate& candidate) {
  const int value = ini.GetInt(section, key, fallback);
  if (auto reason = RefusedInteger(section, key, ini.GetString(section, key, ""), value)) {
    candidate.refusals.push_back(*reason);
  }
  return value;
}

void CheckDirectory(const platform::IniFile& ini, const char* key, const std::string& directory,
                    Candidate& candidate) {
  const bool defaulted = ini.GetString("Diretorios", key, "\x01") == "\x01";
  bool refused = false;
  auto reason = DirectoryReason(key, directory, defaulted, &refused);
  if (reason && refused) candidate.directories.push_back(*reason);
}

// Every setting of `ini`; `previous`, the settings in force, keeps the
// sweep on once it was on.
Candidate ReadSettings(const platform::IniFile& ini, const Settings* previous) {
  Candidate candidate;
  Settings& s = *candidate.settings;
  const int period = Integer(ini, "Tempos", "TOutIni", 10, candidate);
  s.check_period_ms = period < 0 ? 0 : static_cast<uint32_t>(period) * 1000u;
  s.tout_cnf = ini.GetInt("Tempos", "TOutCnf", 30);
  s.tout_cnx = ini.GetInt("Tempos", "TOutCnx", 3);
  // The separator is appended even when the value already ends with one.
  const std::string input = DirectorySetting(ini, "Entrada");
  const std::string output = DirectorySetting(ini, "Saida");
  s.input_dir = input + platform::kPathSeparator;
  s.input_mask = s.input_dir + "*.ENV";
  s.output_dir = output + platform::kPathSeparator;
  s.log_dir = ini.GetString("Diretorios", "Errlog", "");
  CheckDirectory(ini, "Entrada", input, candidate);
  CheckDirectory(ini, "Saida", output, candidate);
  if (!s.log_dir.empty()) CheckDirectory(ini, "Errlog", s.log_dir, candidate);
  s.metrics_file = ini.GetString("Metricas", "Arquivo", "");
  if (!s.metrics_file.empty()) {
    bool refused = false;
    auto reason = MetricsFileReason(s.metrics_file, &refused);
    if (reason && refused) candidate.directories.push_back(*reason);
  }
  const int width = ini.GetInt("Diretorios", "TamNomeArq", 8);
  s.name_width = width < 8 ? 8 : (width > 16 ? 16 : width);
  const int max_in_flight = ini.GetInt("Limites", "MaxPedidos", Settings::kDefaultMaxInFlight);
  s.max_in_flight =
      max_in_flight < 1
          ? 1
          : (max_in_flight > Settings::kMaxInFlight ? Settings::kMaxInFlight : max_in_flight);
  const int reserve = ini.GetInt("Limites", "ReservaSaida", Settings::kDefaultOutputReserveKb);
  s.output_reserve_kb = reserve < 0 ? 0 : reserve;
  // Once on, the sweep stays on until the next start.
  if (ini.GetInt("Deleta", "Log", 0) != 0) {
    s.sweep_mask = s.input_dir + "*.log";
  } else if (previous != nullptr) {
    s.sweep_mask = previous->sweep_mask;
  }
  for (int i = 0; i < Settings::kGroups; ++i) {
    char section[16];
    std::snprintf(section, sizeof section, "End%d", i);
    Integer(ini, section, "Port", 0, candidate);
    candidate.any_url |= LoadAddressGroup(ini, i, s.address_groups[i]);
    candidate.any_par |= LoadParamGroup(ini, i, s.param_groups[i]);
  }
  return candidate;
}

// Why `candidate` may not be put in force; empty when it may.
std::vector<std::string> Reasons(const Candidate& candidate) {
  std::vector<std::string> reasons;
  if (!candidate.any_url) reasons.push_back(kNoHostReason);
  if (!candidate.any_par) reasons.push_back(kNoEstablishmentReason);
  reasons.insert(reasons.end(), candidate.refusals.begin(), candidate.refusals.end());
  reasons.insert(reasons.end(), candidate.directories.begin(), candidate.directories.end());
  return reasons;
}

// Why a settings file is refused, as one line in the log and on standard
// error: `where` ("<path>: " or empty), the reasons, then `tail`. The log's
// line is cut in the middle of the reasons, never dropped, when it would be
// too long for the log.
void Say(const std::string& where, const std::vector<std::string>& reasons, const char* tail) {
  std::string text;
  for (const std::string& reason : reasons) text += (text.empty() ? "" : "; ") + reason;
  Diagnose("%s", platform::Cp1252ToUtf8(where + text + tail).c_str());
  std::string logged = where + text;
  if (logged.size() > kLongestReasons) logged = logged.substr(0, kLongestReasons - 3) + "...";
  GravaLog("*** %s%s", logged.c_str(), tail);
  // A refused reload (the settings in use kept); a refusal at start is the
  // server-level failure that follows.
  if (std::string_view(tail) == kKept)
    ReportSystemEvent(SystemEvent::kSettingsRefused, {where + text + tail});
}

enum class FileRead { kRead, kUnchanged, kChanging, kUnreadable };

// Reads the settings file whole, its stamp into `stamp`. kUnchanged (nothing
// read) when the stamp is one of `known`; kChanging when its size or last-write time changed while
// it was read; kUnreadable with the reason. Never blocks.
FileRead ReadSettingsFile(const std::string& path,
                          std::initializer_list<const platform::FileStamp*> known,
                          std::string& text, platform::FileStamp& stamp, std::string& reason) {
  platform::UniqueFile file;
  const platform::OpenOutcome opened =
      platform::OpenRegularFile(path, platform::Links::kFollow, file);
  platform::FileStamp before;
  if (opened.kind != platform::OpenOutcome::kOpened ||
      !platform::GetOpenFileStamp(file.get(), before)) {
    reason = UnreadableSettingsReason(path, opened);
    return FileRead::kUnreadable;
  }
  stamp = before;
  for (const platform::FileStamp* k : known) {
    if (k != nullptr && *k == before) return FileRead::kUnchanged;
  }
  text.clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
  if (std::ferror(file.get()) != 0) {
    reason = UnreadableSettingsReason(path, {platform::OpenOutcome::kOpened, 0});
    return FileRead::kUnreadable;
  }
  if (auto hook = read_hook.load()) hook(path);
  platform::FileStamp after;
  if (!platform::GetOpenFileStamp(file.get(), after) || !(after == before)) {
    return FileRead::kChanging;
  }
  return FileRead::kRead;
}

}  // namespace

std::string ExchangeDirectory(const std::string& value) { return value.empty() ? "." : value; }

ServerConfig::ServerConfig(std::string settings_path) : settings_path_(std::move(settings_path)) {}

std::shared_ptr<const Settings> ServerConfig::Current() const {
  platform::MutexLock guard(lock_);
  return current_;
}

void ServerConfig::Publish(std::shared_ptr<const Settings> settings) {
  SetLogDirectory(settings->log_dir);
  SetMetricsFile(settings->metrics_file);
  platform::MutexLock guard(lock_);
  current_ = std::move(settings);
}

std::string ServerConfig::InputDir() const {
  auto s = Current();
  return s ? s->input_dir : std::string();
}

std::string ServerConfig::OutputDir() const {
  auto s = Current();
  return s ? s->output_dir : std::string();
}

std::string ServerConfig::InputMask() const {
  auto s = Current();
  return s ? s->input_mask : std::string();
}

std::string ServerConfig::SweepMask() const {
  auto s = Current();
  return s ? s->sweep_mask : std::string();
}

int ServerConfig::NameWidth() const {
  auto s = Current();
  return s ? s->name_width : 0;
}

uint32_t ServerConfig::TOutIni() const {
  auto s = Current();
  return s ? s->check_period_ms : 0;
}

int ServerConfig::TOutCnf() const {
  auto s = Current();
  return s ? s->tout_cnf : 0;
}

int ServerConfig::TOutCnx() const {
  auto s = Current();
  return s ? s->tout_cnx : 0;
}

int ServerConfig::MaxInFlight() const {
  auto s = Current();
  return s ? s->max_in_flight : Settings::kDefaultMaxInFlight;
}

std::string Settings::ParamFilePath(int group, int index) const {
  if (group >= 0 && group < kGroups && index >= 0 && index < ParamGroup::kMaxPaths) {
    const ParamGroup& params = param_groups[group];
    if (params.paths[index]) return *params.paths[index];
  }
  throw Erro::Format("*ZEMB* Faltando 'Par%d', 'arq%d'", group, index);
}

void LoadConfig(ServerConfig& config) {
  const std::string& path = config.settings_path_;
  std::string text;
  platform::FileStamp stamp;
  std::string unreadable;
  FileRead read = FileRead::kChanging;
  for (int attempt = 0; attempt < kStartReadAttempts && read == FileRead::kChanging; ++attempt) {
    if (attempt > 0) platform::Sleep(kStartReadPauseMs);
    read = ReadSettingsFile(path, {}, text, stamp, unreadable);
  }
  // Unreadable: loaded as empty, which has no host. Still changing: what was
  // read last.
  if (read == FileRead::kUnreadable) text.clear();
  const std::shared_ptr<const Settings> previous = config.Current();
  Candidate candidate = ReadSettings(platform::IniFile::Parse(text), previous.get());
  // At start-up the file's log directory shows what is said of it.
  if (!previous) SetLogDirectory(candidate.settings->log_dir);
  // At start a missing directory is said and taken (requests wait for it,
  // as for one that goes away later); with settings in force it is refused.
  if (!previous && !candidate.directories.empty()) {
    Say(path + ": ", candidate.directories, "");
    candidate.directories.clear();
  }
  if (!candidate.any_url || !candidate.any_par || !candidate.refusals.empty() ||
      !candidate.directories.empty()) {
    if (!candidate.any_url) throw Err(kNoUrl);
    if (!candidate.any_par) throw Err(kNoPar);
    std::vector<std::string> reasons = candidate.refusals;
    reasons.insert(reasons.end(), candidate.directories.begin(), candidate.directories.end());
    Say(path + ": ", reasons, previous ? kKept : "");
    throw Err(kInvalid);
  }
  config.Publish(std::move(candidate.settings));
  config.applied_stamp_ = stamp;
  if (read != FileRead::kRead) config.applied_stamp_.reset();
  config.refused_.reset();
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
  const std::shared_ptr<const Settings> current = config.Current();
  if (!current) {
    LoadConfig(config);
    config.last_check_tick_ = platform::TickCount();
    return true;
  }
  if (!requested && current->check_period_ms > platform::TicksSince(config.last_check_tick_)) {
    return false;
  }

  const std::string& path = config.settings_path_;
  std::string text;
  platform::FileStamp stamp;
  std::string unreadable;
  const platform::FileStamp* applied = config.applied_stamp_ ? &*config.applied_stamp_ : nullptr;
  const platform::FileStamp* refused =
      config.refused_ && config.refused_->stamp ? &*config.refused_->stamp : nullptr;
  const FileRead read = requested
                            ? ReadSettingsFile(path, {}, text, stamp, unreadable)
                            : ReadSettingsFile(path, {applied, refused}, text, stamp, unreadable);
  ServerConfig::Refusal refusal;
  switch (read) {
    case FileRead::kChanging:  // being written: read again at the next look
      break;
    case FileRead::kUnchanged:
      // The file in force again (a name put back): a later refusal is news.
      if (applied != nullptr && stamp == *applied) config.refused_.reset();
      break;
    case FileRead::kUnreadable:  // the reason names the file
      refusal.reasons.push_back(unreadable);
      break;
    case FileRead::kRead: {
      Candidate candidate = ReadSettings(platform::IniFile::Parse(text), current.get());
      refusal.reasons = Reasons(candidate);
      refusal.stamp = stamp;
      if (refusal.reasons.empty()) {
        config.Publish(std::move(candidate.settings));
        config.applied_stamp_ = stamp;
        config.refused_.reset();
      }
      break;
    }
  }
  if (!refusal.reasons.empty()) {
    if (requested || !config.refused_ || !(*config.refused_ == refusal)) {
      Say(refusal.stamp ? path + ": " : "", refusal.reasons, kKept);
    }
    config.refused_ = std::move(refusal);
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

void SetSettingsReadHookForTesting(void (*hook)(const std::string& path)) { read_hook.store(hook); }

void RequestSettingsCheck() { check_requested.store(true); }

}  // namespace zemb
