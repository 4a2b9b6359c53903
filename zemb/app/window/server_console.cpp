#include "zemb/app/window/server_console.h"

#include <cstdio>
#include <utility>

#include "zemb/app/window/operator_texts.h"
#include "zemb/core/event_log.h"
#include "zemb/core/status_file_search.h"
#include "zemb/core/status_report.h"
#include "zemb/platform/files.h"
#include "zemb/platform/profile.h"
#include "zemb/platform/runtime_directory.h"
#include "zemb/platform/single_instance.h"

namespace zemb {
namespace {

bool IsAbsolute(const std::string& path) {
  return (!path.empty() && platform::IsPathSeparator(path[0])) ||
         (path.size() >= 2 && path[1] == ':');
}

// The server's log directory as its settings say now.
std::string LogDirectoryOf(const std::string& working_directory) {
  std::string directory = platform::IniFile::Load(platform::InDirectory(working_directory, "zemb.ini"))
                              .GetString("Diretorios", "Errlog", "");
  // Relative to the server's working directory, as the server reads it.
  if (!directory.empty() && !IsAbsolute(directory)) {
    directory = platform::InDirectory(working_directory, directory.c_str());
  }
  return directory;
}

// One of the console's own lines, in the window list.
template <typename... Args>
void Show(const char* format, Args... args) {
  char line[600];
  std::snprintf(line, sizeof line, format, args...);
  WindowLine(line);
}

}  // namespace

ServerConsole::Sources ServerConsole::DefaultSources() {
  Sources sources;
  sources.working_directory = platform::CurrentDirectory();
  std::vector<std::string> directories = {platform::RuntimeDirectory(), "/run/zemb",
                                          sources.working_directory};
#ifdef _WIN32
  directories.erase(directories.begin() + 1);
#endif
  sources.status_files = StatusFileCandidates({}, directories);
  return sources;
}

ServerConsole::ServerConsole(Sources sources, HolderProbe holder, Clock clock)
    : sources_(std::move(sources)),
      holder_(holder ? std::move(holder)
                     : HolderProbe([lock = platform::InDirectory(sources_.working_directory, "zemb.lock")] {
                         return platform::SingleInstanceLock::Holder(lock);
                       })),
      clock_(clock != nullptr ? clock : &platform::GetLocalTime) {}

void ServerConsole::Tick() {
  const std::optional<int64_t> holder = holder_();
  auto show_log = [this] {
    if (!log_) return;
    for (const std::string& line : log_->Poll(clock_())) WindowLine(WithoutTimeStamp(line).c_str());
  };
  if (server_ && (!holder || *holder != *server_)) {
    // What the log got before the lock was let go belongs to the old server.
    show_log();
    Show(kConsoleStoppedLine, static_cast<long long>(*server_));
    server_.reset();
    counts_.reset();
  }
  if (holder && !server_) {
    Attach(*holder);  // says so, then shows what the new server logged
  } else if (!holder && !shown_first_ && !said_none_) {
    said_none_ = true;
    Show(kConsoleNoServerLine, sources_.working_directory.c_str());
  }
  show_log();
  if (log_ && !log_->unreadable().empty() && log_->unreadable() != unreadable_said_) {
    unreadable_said_ = log_->unreadable();
    Show(kConsoleUnreadableLogLine, unreadable_said_.c_str());
  }
  ReadCounts();
}

void ServerConsole::Attach(int64_t pid) {
  server_ = pid;
  Show(shown_first_ ? kConsoleStartedLine : kConsoleFirstLine, static_cast<long long>(pid),
       sources_.working_directory.c_str());
  shown_first_ = true;
  // The settings may have moved the log since the last start.
  std::string directory = LogDirectoryOf(sources_.working_directory);
  if (!log_ || directory != log_directory_) {
    log_directory_ = directory;
    log_.reset();
    unreadable_said_.clear();
    if (directory.empty()) {
      WindowLine(kConsoleNoLogLine);
    } else {
      log_ = std::make_unique<LogFollower>(directory);
    }
  }
}

void ServerConsole::ReadCounts() {
  if (!server_) return;
  for (const std::string& path : sources_.status_files) {
    std::string text;
    if (!platform::ReadRegularFile(path, text)) continue;
    std::optional<StatusReport> report = ParseStatusReport(text);
    // Unknown holder (no id in its lock file): the first status file counts.
    if (report && (*server_ == 0 || report->pid == *server_)) {
      counts_ = report->counters;
      return;
    }
  }
}

}  // namespace zemb
