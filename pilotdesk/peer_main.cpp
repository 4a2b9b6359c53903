// pilotdesk-peer: a stand-in for the program that answers pilotdesk.
//
// Waits for INTPOS.001 in the exchange directory, takes it away, and writes
// the answer as INTPOS.002 (under another name first, then renamed).

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "pilotdesk/exchange_file.h"
#include "pilotdesk/peer_answer.h"
#include "zemb/platform/command_line.h"

namespace {

using zemb::pilotdesk::AnswerRequest;
using zemb::pilotdesk::PeerAnswer;

constexpr char kUsage[] =
    "Usage: pilotdesk-peer [OPTION]...\n"
    "Stands in for the program that answers pilotdesk.\n"
    "\n"
    "Waits for INTPOS.001 in the exchange directory, takes it away and writes the\n"
    "answer as INTPOS.002 (under another name first, then renamed).\n"
    "\n"
    "Options:\n"
    "  --dir DIR       exchange directory (default /tmp/quorvel/; created if missing)\n"
    "  --once          exit after answering one request\n"
    "  --message TEXT  answer every request with this operator message\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n";

struct Options {
  std::string dir = "/tmp/quorvel/";
  bool once = false;
  std::string message;
};

std::string Clock() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  zemb::platform::CommandLine args("pilotdesk-peer", kUsage,
                                   {{"dir", true}, {"once", false}, {"message", true}});
  if (args.Parse(argc, argv) != zemb::platform::CommandLine::kRun) return args.Finish();
  if (!args.Operands().empty()) {
    return args.UsageError("unexpected argument '" + args.Operands()[0] + "'");
  }
  Options options;
  options.dir = args.Value("dir", options.dir);
  options.once = args.Has("once");
  options.message = args.Value("message");
  if (options.dir.empty()) return args.UsageError("empty directory");
  if (options.dir.back() != '/') options.dir += '/';

  if (mkdir(options.dir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "pilotdesk-peer: cannot create %s: %s\n", options.dir.c_str(),
                 std::strerror(errno));
    return 1;
  }
  const std::string request_path = options.dir + "INTPOS.001";
  const std::string claimed_path = options.dir + "INTPOS.001.peer";
  const std::string answer_path = options.dir + "INTPOS.002";
  std::printf("pilotdesk-peer: waiting for %s\n", request_path.c_str());
  std::fflush(stdout);

  for (;;) {
    // Claim the request by renaming it, so a newer one written meanwhile is
    // not lost.
    if (std::rename(request_path.c_str(), claimed_path.c_str()) != 0) {
      if (errno != ENOENT) {
        std::fprintf(stderr, "pilotdesk-peer: cannot take %s: %s\n", request_path.c_str(),
                     std::strerror(errno));
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    std::string request;
    std::string error;
    bool read = zemb::pilotdesk::ReadWholeFile(claimed_path, &request, &error);
    std::remove(claimed_path.c_str());
    if (!read) {
      std::fprintf(stderr, "pilotdesk-peer: %s\n", error.c_str());
      return 1;
    }
    const PeerAnswer answer = AnswerRequest(request, options.message, Clock());
    if (!zemb::pilotdesk::ReplaceFile(answer_path, answer.text, &error)) {
      std::fprintf(stderr, "pilotdesk-peer: %s\n", error.c_str());
      return 1;
    }
    std::printf("pilotdesk-peer: answered %s\n", answer.kind.c_str());
    std::fflush(stdout);
    if (options.once) return 0;
  }
}
