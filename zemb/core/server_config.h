#ifndef ZEMB_CORE_SERVER_CONFIG_H_
#define ZEMB_CORE_SERVER_CONFIG_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zemb/platform/files.h"
#include "zemb/platform/mutex.h"
#include "zemb/platform/thread_annotations.h"

namespace zemb {

// Host addresses of one [End<i>] section. Every method takes the group's
// lock itself and holds it only for the copy, never across a connection.
class AddressGroup {
 public:
  static constexpr int kMaxAddresses = 4;
  // A url value shorter than this is no address (the key is passed over).
  static constexpr size_t kMinHostLength = 2;

  // One address of the group.
  struct Entry {
    std::string host_text;  // as written in the settings
    uint32_t address = 0;   // IPv4, network byte order
  };

  // Replaces every address (at most kMaxAddresses, the rest ignored) and the
  // port; the address to try first is the first again. Each load fills the
  // groups of its own Settings.
  void Assign(const std::vector<Entry>& entries, int port) EXCLUDES(lock_);

  // Entry `index` and the port; false (nothing copied but the port) when
  // `index` is not one of the filled entries.
  bool Get(int index, Entry& entry, int& port) const EXCLUDES(lock_);
  // Replaces entry `index` of the filled ones (tests).
  void SetEntry(int index, const Entry& entry) EXCLUDES(lock_);

  int Count() const EXCLUDES(lock_);
  // Index of the address to try first.
  int Current() const EXCLUDES(lock_);
  void SetCurrent(int index) EXCLUDES(lock_);
  // After a failed attempt on `tried`: the next address becomes the first to
  // try, unless another thread already moved the index on.
  void MoveOnFrom(int tried) EXCLUDES(lock_);

 private:
  mutable platform::Mutex lock_;
  std::string host_texts_[kMaxAddresses] GUARDED_BY(lock_);
  uint32_t addresses_[kMaxAddresses] GUARDED_BY(lock_) = {};
  int current_ GUARDED_BY(lock_) = 0;  // index of the address to try first
  int count_ GUARDED_BY(lock_) = 0;    // entries 0 .. count_-1 are filled
  int port_ GUARDED_BY(lock_) = 0;
};

// Establishment files of one parameter group.
struct ParamGroup {
  static constexpr int kMaxPaths = 10;
  // A path shorter than this is no establishment file (passed over).
  static constexpr size_t kMinPathLength = 4;

  std::optional<std::string> paths[kMaxPaths];
};

// The values of one load of the settings file, applied whole or not at all.
// Immutable once published (only an address group's choice of the address
// to try first moves, under the group's lock), shared by pointer: a request
// keeps the settings it was claimed under, its directories and hosts, until
// its answer is placed, whatever a reload does meanwhile.
struct Settings {
  static constexpr int kGroups = 3;
  static constexpr int kDefaultMaxInFlight = 256;
  static constexpr int kMaxInFlight = 65536;
  static constexpr int kDefaultOutputReserveKb = 16;

  std::string input_dir;         // ends with the path separator
  std::string output_dir;        // ends with the path separator
  std::string input_mask;        // input_dir + "*.ENV"
  std::string sweep_mask;        // input_dir + "*.log", or empty (sweep off)
  std::string log_dir;           // [Diretorios] Errlog as written; empty: no log file
  uint32_t check_period_ms = 0;  // [Tempos] TOutIni, 0 to 86400 s
  int tout_cnf = 0;              // seconds
  int tout_cnx = 0;              // seconds
  int name_width = 8;            // 8 to 16
  // [Limites] MaxPedidos: requests in flight at most, 1 to kMaxInFlight.
  int max_in_flight = kDefaultMaxInFlight;
  // [Limites] ReservaSaida: KB of the output directory's file system kept
  // free beyond the answers of the requests in flight there, 0 and above.
  int output_reserve_kb = kDefaultOutputReserveKb;
  std::string metrics_file;  // [Metricas] Arquivo as written; empty: none

  // REQUIRES: 0 <= group < kGroups.
  AddressGroup& Addresses(int group) const { return address_groups[group]; }

  // The establishment file of `index` (0..9) in parameter group `group`
  // (0..2). Throws Erro "*ZEMB* Faltando 'Par%d', 'arq%d'" when absent.
  std::string ParamFilePath(int group, int index) const;

  mutable AddressGroup address_groups[kGroups];
  ParamGroup param_groups[kGroups];
};

// Every setting of the server: the settings in force (a Settings), loaded
// from the settings file and replaced whole when a look finds the file
// changed and acceptable. One per process, shared by the server thread (the
// only one that reloads) and whoever reads the settings in force.
// Thread-safety: Current() and the read operations may be called from any
// thread; each read operation copies from the settings in force.
class ServerConfig {
 public:
  static constexpr int kGroups = Settings::kGroups;
  static constexpr int kDefaultMaxInFlight = Settings::kDefaultMaxInFlight;
  static constexpr int kMaxInFlight = Settings::kMaxInFlight;

  explicit ServerConfig(std::string settings_path);
  ServerConfig(const ServerConfig&) = delete;
  ServerConfig& operator=(const ServerConfig&) = delete;

  // The settings in force; null before the first load.
  std::shared_ptr<const Settings> Current() const EXCLUDES(lock_);

  // Of the settings in force; empty or 0 before the first load.
  std::string InputDir() const;   // ends with the path separator
  std::string OutputDir() const;  // ends with the path separator
  std::string InputMask() const;  // InputDir() + "*.ENV"
  std::string SweepMask() const;  // InputDir() + "*.log", or empty (sweep off)
  int NameWidth() const;          // 8 to 16
  uint32_t TOutIni() const;       // check period, milliseconds
  int TOutCnf() const;            // seconds
  int TOutCnx() const;            // seconds
  int MaxInFlight() const;        // 1 to kMaxInFlight

  const std::string& settings_path() const { return settings_path_; }

 private:
  friend void LoadConfig(ServerConfig& config);
  friend bool ReloadIfChanged(ServerConfig& config);

  // The last refusal said, so that it is said once per change.
  struct Refusal {
    std::optional<platform::FileStamp> stamp;  // none: the file could not be read
    std::vector<std::string> reasons;
    bool operator==(const Refusal&) const = default;
  };

  void Publish(std::shared_ptr<const Settings> settings) EXCLUDES(lock_);

  const std::string settings_path_;

  mutable platform::Mutex lock_;
  std::shared_ptr<const Settings> current_ GUARDED_BY(lock_);

  // Used only by the thread that reloads.
  std::optional<platform::FileStamp> applied_stamp_;  // of the file in force
  std::optional<Refusal> refused_;
  bool checked_once_ = false;
  uint32_t last_check_tick_ = 0;
};

// [Diretorios] Entrada or Saida as the server takes it: an empty value means
// the working directory, as a missing key does (never "/", which the
// separator would make of it).
std::string ExchangeDirectory(const std::string& value);

// Reads the settings file and puts its values in force whole, or throws Err
// and leaves the settings in force as they are: "\n*** Nenhuma 'url'
// especificada!!!" without a host address (also when the file cannot be
// read), "\n*** Nenhum 'Par' especificado!!!" without an establishment file,
// "\n*** Configura\xE7\xE3o inv\xE1lida!!!" for a value out of range (each
// reason logged first, and said on standard error). A directory that does
// not exist is said the same way and taken at the first load (requests wait
// for it); with settings in force it is refused too. A file that changes
// while it is read is read again. The start-up's load.
void LoadConfig(ServerConfig& config);

// Called once per pass of the main loop: when no check is due, returns false
// at once; otherwise looks at the file and returns true. The first look
// loads it (LoadConfig, which may throw). A later look reads the file when
// its size or last-write time changed (or after RequestSettingsCheck) and
// puts it in force whole when it is acceptable; else the settings in force
// stay, and the reasons are logged and said on standard error, once per
// change of the file, each ending "; mantidas as configura\xE7\xF5es em
// uso". A file that changes while it is read is read again at the next
// look. Never pauses (the main loop waits between passes) and never blocks
// on the file.
bool ReloadIfChanged(ServerConfig& config);

// Makes the next ReloadIfChanged look at the settings file at once and
// reload it even when its time is unchanged (the operator's reload, SIGHUP).
// Async-signal-safe.
void RequestSettingsCheck();

// A host of the settings as the load resolves it: a dotted IPv4 address as
// it is, anything else looked up. 0 and the address (network byte order),
// else the lookup's error code.
int ResolveIPv4(const std::string& host, uint32_t& address);

// Called between reading the settings file and taking its stamp again
// (tests: a file that changes while it is read); nullptr: nothing.
void SetSettingsReadHookForTesting(void (*hook)(const std::string& path));

// Resolves a host name to IPv4 (network byte order): 0 on success, else the
// resolver's error code. Tests replace it to keep name lookups off the
// network; nullptr restores the system resolver.
using HostResolver = int (*)(const std::string& host, uint32_t& address);
void SetHostResolverForTesting(HostResolver resolver);

}  // namespace zemb

#endif  // ZEMB_CORE_SERVER_CONFIG_H_
