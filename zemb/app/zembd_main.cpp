// zembd: the server without a window. Window lines go to standard output.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zemb/app/server_thread.h"
#include "zemb/app/settings_check.h"
#include "zemb/app/startup_diagnostics.h"
#include "zemb/core/diagnostics.h"
#include "zemb/core/event_log.h"
#include "zemb/core/metrics_file.h"
#include "zemb/core/server_config.h"
#include "zemb/core/server_counters.h"
#include "zemb/core/status_report.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/command_line.h"
#include "zemb/platform/control_signals.h"
#include "zemb/platform/cp1252.h"
#include "zemb/platform/error_text.h"
#include "zemb/platform/files.h"
#include "zemb/platform/flush.h"
#include "zemb/platform/process.h"
#include "zemb/platform/last_error.h"
#include "zemb/platform/runtime_directory.h"
#include "zemb/platform/service_host.h"
#include "zemb/platform/service_notify.h"
#include "zemb/platform/single_instance.h"
#include "zemb/platform/thread.h"

namespace {

#ifdef _WIN32
// Runs the authorisation server with no window, as a console program or as a service. main reads
// the options, answers --check, and on Windows installs or removes the service; otherwise it hands
// Serve to RunAsService, or runs Serve itself when no service manager started it. Serve takes the
// single-instance lock, installs the signal handler, and sends window lines to standard output. It
// starts PublishStatus on a detached thread, then runs ServerMain until it stops. The static stop
// flag is shared by the signal handler and ServerMain, and every exit goes through EndProcess, so
// no destructor runs while workers may still be active.
constexpr char kSettingsPath[] = ".\\zemb.ini";
#else
constexpr char kSettingsPath[] = "./zemb.ini";
#endif
// The same name is used to install, to remove and to run as a service, so all three must agree.
constexpr char kServiceName[] = "zembd";
// The installer gives the service the same name (packaging/windows/zemb.wxs).
constexpr char kServiceDisplayName[] = "zemb payment authorisation server";
// The pause between rewrites of the status file, so its counters are at most about a second old.
constexpr uint32_t kStatusPeriodMs = 1000;

// Printed by CommandLine for --help; the part after the shared options differs between Windows and
// other systems.
constexpr char kUsage[] =
    "Usage: zembd [OPTION]...\n"
    "Authorisation server without a window: answers point-of-sale request files.\n"
    "\n"
    "Reads zemb.ini from the working directory, claims <n>.ENV request files from\n"
    "its input directory, exchanges each with the authorisation host and writes\n"
    "<n>.sta and <n>.rsp into its output directory. The window's lines go to\n"
    "standard output; diagnostics go to standard error. Only one server (zemb or\n"
    "zembd) runs per user and per working directory. A server-level failure\n"
    "ends it with exit status 1, about 10 s after it is logged.\n"
    "\n"
    "Options:\n"
    "  --check     read zemb.ini as the server does, print one line for the file\n"
    "              read and one for each problem found, and exit: status 0 when\n"
    "              there is none, 1 otherwise; run it as the server's user.\n"
    "              Warnings (status 0) name the transactions that an address\n"
    "              group without a host or a parameter group without an\n"
    "              establishment file leaves without an answer from the host\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
#ifdef _WIN32
    "  --install-service [--working-directory DIR]\n"
    "              register zembd as the Windows service \"zembd\" (started on\n"
    "              demand, account NT SERVICE\\zembd) with DIR as its working\n"
    "              directory (its zemb.ini, journal, lock and status file;\n"
    "              default %ProgramData%\\zemb)\n"
    "  --remove-service  delete the service \"zembd\"\n"
    "\n"
    "Console and service:\n"
    "  Ctrl+C, Ctrl+Break, the service's STOP  stop: claim no more requests,\n"
    "              let those in flight finish (each within TOutCnx and TOutCnf),\n"
    "              then exit; a second one ends it at once (the next start\n"
    "              answers what was cut off)\n"
    "  the service's PARAMCHANGE  reload zemb.ini at the next pass\n"
    "  Started by the Service Control Manager it reports START_PENDING, then\n"
    "  RUNNING once the settings are loaded, STOP_PENDING on a stop.\n"
    "\n"
    "Files:\n"
    "  .\\zemb.ini  the settings, reloaded whole when its size or modification\n"
    "              time changes; a file it refuses keeps the settings in use\n"
    "  zembd.status  the counters, rewritten every second in the working\n"
    "              directory; read it with zemb-status\n"
    "  zemb.lock   one server per working directory\n"
    "\n"
    "Exit status:\n"
    "  0  stopped, or another server holds the lock\n"
    "  1  a server-level failure (logged), --check found problems, or the\n"
    "     service could not be installed or removed\n"
    "  2  bad arguments\n";
#else
    "\n"
    "Signals:\n"
    "  SIGHUP      reload zemb.ini at the next pass, even when it is unchanged\n"
    "  SIGINT, SIGTERM  stop: claim no more requests, let those in flight finish\n"
    "              (each within TOutCnx and TOutCnf), then exit; a second one\n"
    "              ends it at once (the next start answers what was cut off)\n"
    "\n"
    "Service manager:\n"
    "  With $NOTIFY_SOCKET set it reports READY=1 once the settings are loaded,\n"
    "  the counts in STATUS= every second, and STOPPING=1 on a stop (Type=notify).\n"
    "\n"
    "Files:\n"
    "  ./zemb.ini  the settings, reloaded whole when its size or modification\n"
    "              time changes; a file it refuses keeps the settings in use\n"
    "  zembd.status  the counters, rewritten every second in $RUNTIME_DIRECTORY,\n"
    "              else $XDG_RUNTIME_DIR, else the working directory; read it\n"
    "              with zemb-status\n"
    "  zemb.lock   one server per working directory, whoever runs it (beside\n"
    "              $XDG_RUNTIME_DIR/zemb.lock, one per user)\n"
    "\n"
    "Exit status:\n"
    "  0  ended by SIGINT or SIGTERM, or another server holds the lock\n"
    "  1  a server-level failure (logged), or --check found problems\n"
    "  2  bad arguments\n";
#endif

// Returned when ServerMain reports a failure rather than a stop.
constexpr int kExitServerFailure = 1;

// Ends the process without running destructors: detached workers may still
// be using the log and the settings.
[[noreturn]] void EndProcess(int status = 0) {
  // std::_Exit does not flush stdio buffers, so any window line still buffered would be lost
  // without this flush.
  std::fflush(stdout);
  // Passes the exit status on before the process goes, since nothing runs after std::_Exit.
  zemb::platform::ServiceEnding(status);
  std::_Exit(status);
}

// Prints each line of the check and then a summary, returning 1 only when problems were found;
// warnings never change the status. For example, 2 problems and 1 warning print "zembd: settings
// check failed: 2 problems, 1 warning" and return 1.
int CheckSettingsFile() {
  const zemb::SettingsCheckResult result = zemb::CheckSettings(kSettingsPath);
  for (const std::string& line : result.lines) std::printf("%s\n", line.c_str());
  std::string warnings;
  if (result.warnings > 0) {
    warnings =
        ", " + std::to_string(result.warnings) + (result.warnings == 1 ? " warning" : " warnings");
  }
  if (result.problems == 0) {
    std::printf("zembd: settings check passed%s\n", warnings.c_str());
  } else {
    std::printf("zembd: settings check failed: %d problem%s%s\n", result.problems,
                result.problems == 1 ? "" : "s", warnings.c_str());
  }
  std::fflush(stdout);
  return result.problems == 0 ? 0 : 1;
}

// Every second: the counters into the status file, into the metrics file
// when the settings name one, and, under a service manager, into STATUS=.
void PublishStatus() {
  const std::string path =
      zemb::platform::RuntimeDirectory() + zemb::platform::kPathSeparator + zemb::kStatusFileName;
  // Tick count at start; uptime is the ticks since then divided by 1000, so 61500 ms reports 61 s.
  const uint32_t start = zemb::platform::TickCount();
  // Wall-clock start in seconds since the epoch, taken once so every report carries the same
  // value.
  const int64_t start_time_s = std::chrono::duration_cast<std::chrono::seconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  zemb::MetricsFileWriter metrics;
  // Keeps a run of failed writes to one diagnostic: set on the first failure, cleared on the next
  // success, so a later failure is reported again.
  bool write_failed = false;
  for (;;) {
    zemb::StatusReport report;
    report.version = std::string(zemb::platform::Version());
    report.pid = zemb::platform::ProcessId();
    report.uptime_s = zemb::platform::TicksSince(start) / 1000;
    report.start_time_s = start_time_s;
    report.counters = zemb::ServerCounters::Global().Snapshot(zemb::platform::TickCount());
    const zemb::platform::FlushCounts flushes = zemb::platform::GetFlushCounts();
    report.file_flushes = flushes.files;
    report.directory_flushes = flushes.directories;
    if (zemb::platform::ReplaceFileContents(path, zemb::FormatStatusReport(report))) {
      write_failed = false;
    } else if (!write_failed) {
      write_failed = true;  // said once until it works again
      const int error = zemb::platform::LastError();
      zemb::Diagnose("cannot write the status file %s: %s", path.c_str(),
                     zemb::platform::ErrorText(error).c_str());
    }
    // The metrics file and STATUS= are updated on each pass even when the status file could not be
    // written.
    metrics.Write(report);
    zemb::platform::NotifyServiceManager("STATUS=" + zemb::StatusSummary(report.counters));
    // The loop has no exit; the thread ends only with the process.
    zemb::platform::Sleep(kStatusPeriodMs);
  }
}

// How long a service waits for the lock: the service manager reports a
// stopped service before its process has ended, so a restart may find the
// lock still held by the process that is going.
constexpr uint32_t kServiceLockWaitMs = 10000;
// With a 10 s wait this allows about 100 attempts at the lock.
constexpr uint32_t kLockRetryMs = 100;

// The server until it stops: one instance, signals, the window's lines on
// standard output, the status file, the main loop. Never returns.
int Serve(bool as_service) {
  std::string refusal;
  auto instance = zemb::platform::SingleInstanceLock::Acquire(&refusal);
  const uint32_t asked = zemb::platform::TickCount();
  // Only a service retries; a console start that is refused gives up at once.
  while (!instance && as_service && zemb::platform::TicksSince(asked) < kServiceLockWaitMs) {
    zemb::platform::Sleep(kLockRetryMs);
    instance = zemb::platform::SingleInstanceLock::Acquire(&refusal);
  }
  if (!instance) {
    // Another server runs in this session or this working directory: end
    // quietly, as the window does, but say so where an operator looks.
    zemb::Diagnose("%s; this one ends", refusal.c_str());
    // Status 0 is the documented exit for a server that finds another one holding the lock.
    return 0;
  }
  // Done only after the lock is held, so a refused second server reports nothing about the
  // settings.
  zemb::DiagnoseSettingsFile(kSettingsPath);

  // Signals are taken by one thread: the first SIGINT or SIGTERM stops the
  // server (the main loop claims no more and waits for the requests in
  // flight), a second one ends it at once; SIGHUP asks for the settings.
  static std::atomic<bool> stop{false};
  // The flag is static so the captureless handler can reach it. exchange returns the old value:
  // the first stop signal finds false, sets the flag and reports STOPPING=1, while a second finds
  // true and ends the process at once with status 0. A reload only asks for a settings check and
  // leaves the flag alone.
  zemb::platform::HandleControlSignals([](zemb::platform::ControlSignal signal) {
    if (signal == zemb::platform::ControlSignal::kReload) {
      zemb::RequestSettingsCheck();
      return;
    }
    if (stop.exchange(true)) EndProcess();
    zemb::platform::NotifyServiceManager("STOPPING=1");
  });

  // Each line is converted from Windows-1252 to UTF-8, given a newline and flushed at once, so a
  // reader of the pipe sees it as soon as it is logged.
  zemb::AttachWindowSink([](const char* text) {
    std::string line = zemb::platform::Cp1252ToUtf8(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });
  // If the thread cannot start, the failure is logged and the server carries on without a status
  // file.
  if (!zemb::platform::StartDetachedThread(PublishStatus, 0)) {
    zemb::GravaLog("%s", "*** Erro ao criar Thread !");
  }

  zemb::ServerOptions options;
  options.settings_path = kSettingsPath;
  // ServerMain watches the same flag the signal handler sets. With drain_on_stop it stops claiming
  // and waits for the requests in flight instead of leaving them.
  options.stop = &stop;
  options.drain_on_stop = true;
  // Called by ServerMain; it tells a service manager that the server is ready, together with the
  // first status.
  options.on_serving = [] { zemb::platform::NotifyServiceManager("READY=1\nSTATUS=serving"); };
  const bool stopped = zemb::ServerMain(options);
  // A true result means a stop was asked for, giving status 0; false means a server-level failure,
  // giving status 1.
  EndProcess(stopped ? 0 : kExitServerFailure);
}

}  // namespace

int main(int argc, char** argv) {
  zemb::platform::CommandLine args("zembd", kUsage,
                                   {{"check", false},
#ifdef _WIN32
                                    {"install-service", false},
                                    {"remove-service", false},
                                    {"working-directory", true}
#endif
                                   });
  // Parse returns something other than kRun for --help, --version or bad arguments, and Finish
  // turns that result into the exit status.
  if (args.Parse(argc, argv) != zemb::platform::CommandLine::kRun) return args.Finish();
  // zembd takes no operands, so any operand is a usage error.
  if (!args.Operands().empty()) {
    return args.UsageError("unexpected argument '" + args.Operands()[0] + "'");
  }
  // Set before --check runs, so that diagnostics from the check carry the program name too.
  zemb::SetDiagnosticsProgram("zembd");
  // Returns before Serve, so a check never takes the lock and can run beside a running server.
  if (args.Has("check")) return CheckSettingsFile();
#ifdef _WIN32
  if (args.Has("install-service") || args.Has("remove-service")) {
    std::string error;
    const bool done = args.Has("install-service")
                          ? zemb::platform::InstallService(kServiceName, kServiceDisplayName, "",
                                                           args.Value("working-directory"), error)
                          : zemb::platform::RemoveService(kServiceName, error);
    if (!done) std::fprintf(stderr, "zembd: %s\n", error.c_str());
    return done ? 0 : 1;
  }
#endif
  // Started by the service manager (Windows): the same server as a service.
  int exit_code = 0;
  if (zemb::platform::RunAsService(
          kServiceName, [] { return Serve(true); }, exit_code)) {
    return exit_code;
  }
  // Reached only when RunAsService declines, that is, when zembd was not started by the service
  // manager.
  return Serve(false);
}
