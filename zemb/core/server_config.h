#ifndef ZEMB_CORE_SERVER_CONFIG_H_
#define ZEMB_CORE_SERVER_CONFIG_H_

#include <cstdint>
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
  // port; the address to try first is the first again. A reload.
  void Assign(const std::vector<Entry>& entries, int port) EXCLUDES(lock_);

  // Entry `index` and the port; false (nothing copied but the port) when
  // `index` is not one of the filled entries, e.g. after a reload shrank the
  // group.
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

// Establishment files of one parameter group. Guarded by `lock`.
struct ParamGroup {
  static constexpr int kMaxPaths = 10;
  // A path shorter than this is no establishment file (passed over).
  static constexpr size_t kMinPathLength = 4;

  platform::Mutex lock;
  std::optional<std::string> paths[kMaxPaths] GUARDED_BY(lock);
};

// Every setting of the server, loaded from the settings file and reloaded when
// its last-write time changes. One per process, shared by the server thread
// (the only writer) and the workers.
// Thread-safety: every read operation takes the settings lock or the group's
// lock and returns a copy.
class ServerConfig {
 public:
  static constexpr int kGroups = 3;

  explicit ServerConfig(std::string settings_path);
  ServerConfig(const ServerConfig&) = delete;
  ServerConfig& operator=(const ServerConfig&) = delete;

  std::string InputDir() const;   // ends with the path separator
  std::string OutputDir() const;  // ends with the path separator
  std::string InputMask() const;  // InputDir() + "*.ENV"
  std::string SweepMask() const;  // InputDir() + "*.log", or empty (sweep off)
  int NameWidth() const;          // 8 to 16
  uint32_t TOutIni() const;       // check period, milliseconds
  int TOutCnf() const;            // seconds
  int TOutCnx() const;            // seconds
  // [Limites] MaxPedidos: requests in flight at most, 1 to kMaxInFlight.
  int MaxInFlight() const;
  static constexpr int kDefaultMaxInFlight = 256;
  static constexpr int kMaxInFlight = 65536;

  // REQUIRES: 0 <= group < kGroups.
  AddressGroup& Addresses(int group) { return address_groups_[group]; }

  // The establishment file of `index` (0..9) in parameter group `group`
  // (0..2). Throws Erro "*ZEMB* Faltando 'Par%d', 'arq%d'" when absent.
  std::string ParamFilePath(int group, int index);

  const std::string& settings_path() const { return settings_path_; }

 private:
  friend void LoadConfig(ServerConfig& config);
  friend bool ReloadIfChanged(ServerConfig& config);

  const std::string settings_path_;

  mutable platform::Mutex lock_;  // the settings lock
  std::string input_dir_ GUARDED_BY(lock_);
  std::string output_dir_ GUARDED_BY(lock_);
  std::string input_mask_ GUARDED_BY(lock_);
  std::string sweep_mask_ GUARDED_BY(lock_);
  uint32_t check_period_ms_ GUARDED_BY(lock_) = 0;
  int tout_cnf_ GUARDED_BY(lock_) = 0;
  int tout_cnx_ GUARDED_BY(lock_) = 0;
  int name_width_ GUARDED_BY(lock_) = 0;
  int max_in_flight_ GUARDED_BY(lock_) = kDefaultMaxInFlight;

  // Used only by the thread that reloads.
  platform::FileTime last_write_;
  bool checked_once_ = false;
  uint32_t last_check_tick_ = 0;

  AddressGroup address_groups_[kGroups];
  ParamGroup param_groups_[kGroups];
};

// [Diretorios] Entrada or Saida as the server takes it: an empty value means
// the working directory, as a missing key does (never "/", which the
// separator would make of it).
std::string ExchangeDirectory(const std::string& value);

// Reads every setting. Throws Err when no host address or no establishment
// file is configured (the new values are in place all the same).
void LoadConfig(ServerConfig& config);

// Called once per pass of the main loop: when no check is due, returns false
// at once; otherwise looks at the file's last-write time, reloads when it
// changed (always at the first call, and after RequestSettingsCheck), and
// returns true. Never pauses (the main loop waits between passes) and never
// blocks on the file. Throws what LoadConfig throws.
bool ReloadIfChanged(ServerConfig& config);

// Makes the next ReloadIfChanged look at the settings file at once and
// reload it even when its time is unchanged (the operator's reload, SIGHUP).
// Async-signal-safe.
void RequestSettingsCheck();

// A host of the settings as the load resolves it: a dotted IPv4 address as
// it is, anything else looked up. 0 and the address (network byte order),
// else the lookup's error code.
int ResolveIPv4(const std::string& host, uint32_t& address);

// Resolves a host name to IPv4 (network byte order): 0 on success, else the
// resolver's error code. Tests replace it to keep name lookups off the
// network; nullptr restores the system resolver.
using HostResolver = int (*)(const std::string& host, uint32_t& address);
void SetHostResolverForTesting(HostResolver resolver);

}  // namespace zemb

#endif  // ZEMB_CORE_SERVER_CONFIG_H_
