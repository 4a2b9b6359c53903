// zembd: the server without a window. Window lines go to standard output.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "zemb/app/server_thread.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/event_log.h"
#include "zemb/platform/command_line.h"
#include "zemb/platform/cp1252.h"
#include "zemb/platform/single_instance.h"

namespace {

constexpr char kUsage[] =
    "Usage: zembd [OPTION]...\n"
    "Authorisation server without a window: answers point-of-sale request files.\n"
    "\n"
    "Reads zemb.ini from the working directory, claims <n>.ENV request files from\n"
    "its input directory, exchanges each with the authorisation host and writes\n"
    "<n>.sta and <n>.rsp into its output directory. The window's lines go to\n"
    "standard output; start-up diagnostics go to standard error. Only one server\n"
    "(zemb or zembd) runs per user. SIGINT and SIGTERM end it at once.\n"
    "\n"
    "Options:\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Files:\n"
    "  ./zemb.ini  the settings, reloaded when its modification time changes\n";

// Ends the process without running destructors: detached workers may still
// be using the log and the settings.
[[noreturn]] void EndProcess() {
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  zemb::platform::CommandLine args("zembd", kUsage, {});
  if (args.Parse(argc, argv) != zemb::platform::CommandLine::kRun) return args.Finish();
  if (!args.Operands().empty()) return args.UsageError("unexpected argument '" + args.Operands()[0] + "'");

  zemb::BuildTransactionIndex();

  auto instance = zemb::platform::SingleInstanceLock::Acquire();
  if (!instance) return 0;  // another server runs in this session

  // SIGINT and SIGTERM end the server at once, whatever its threads do.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread([stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    EndProcess();
  }).detach();

  zemb::AttachWindowSink([](const char* text) {
    std::string line = zemb::platform::Cp1252ToUtf8(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });

  zemb::ServerMain();
  EndProcess();
}
