// zembd: the server without a window. Window lines go to standard output.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "zemb/app/server_thread.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/event_log.h"
#include "zemb/platform/cp1252.h"
#include "zemb/platform/single_instance.h"

namespace {

// Ends the process without running destructors: detached workers may still
// be using the log and the settings.
[[noreturn]] void EndProcess() {
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main() {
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
