#ifndef ZEMB_APP_WINDOW_SERVER_CONSOLE_H_
#define ZEMB_APP_WINDOW_SERVER_CONSOLE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zemb/app/window/log_follower.h"
#include "zemb/core/server_counters.h"
#include "zemb/platform/clock.h"

namespace zemb {

// The operator window of a server that runs in another process (a service
// holding the working directory's lock): what it shows, read from that
// server's files without changing anything. Every Tick() passes the lines
// its daily log got since the last one to the window list (WindowLine, as
// its own lines would be), says when the server stops or starts again, and
// keeps its counts from its status file for the tray hint.
//
// Thread-safety: the window's thread only.
class ServerConsole {
 public:
  // Where the server's files are.
  struct Sources {
    std::string working_directory;  // absolute; its zemb.ini and zemb.lock
    // The status files a server may write, in the order they are looked at;
    // the one of the server holding the lock counts.
    std::vector<std::string> status_files;
  };
  // The working directory's lock holder: its process id (0 when unknown), or
  // nothing when no process holds the lock.
  using HolderProbe = std::function<std::optional<int64_t>()>;
  using Clock = platform::LocalTime (*)();

  // The sources of the server of the current directory: its status file
  // where a service, the user's session or the directory keep it.
  static Sources DefaultSources();

  // `holder` defaults to the lock file's Holder(); `clock` to the local
  // time (the log's date).
  explicit ServerConsole(Sources sources, HolderProbe holder = {}, Clock clock = nullptr);

  // One tick of the window's timer.
  void Tick();

  // The process shown, while a server holds the lock.
  std::optional<int64_t> server() const { return server_; }
  // The counts of its status file, once read.
  const std::optional<CounterSnapshot>& counts() const { return counts_; }

 private:
  void Attach(int64_t pid);
  void ReadCounts();

  const Sources sources_;
  const HolderProbe holder_;
  const Clock clock_;
  bool shown_first_ = false;  // a server was shown
  bool said_none_ = false;    // no server at the start, said
  std::optional<int64_t> server_;
  std::string log_directory_;
  std::unique_ptr<LogFollower> log_;
  std::string unreadable_said_;
  std::optional<CounterSnapshot> counts_;
};

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_SERVER_CONSOLE_H_
