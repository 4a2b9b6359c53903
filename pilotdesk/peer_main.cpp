// pilotdesk-peer: a stand-in for the program that answers pilotdesk.
//
// Waits for INTPOS.001 in the exchange directory, takes it away, and writes
// the answer as INTPOS.002 (under another name first, then renamed).

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "pilotdesk/exchange_file.h"
#include "pilotdesk/peer_answer.h"
#include "zemb/platform/command_line.h"

namespace {

using zemb::pilotdesk::AnswerRequest;
using zemb::pilotdesk::PeerAnswer;

#ifdef _WIN32
#define EXCHANGE_DIR "c:\\temp\\quorvel\\"
// The first character is the one appended when --dir lacks a trailing separator. On Windows a
// trailing '/' is also accepted as already terminated.
constexpr char kSeparators[] = "\\/";
#else
#define EXCHANGE_DIR "/tmp/quorvel/"
constexpr char kSeparators[] = "/";
#endif

constexpr char kUsage[] =
    "Usage: pilotdesk-peer [OPTION]...\n"
    "Stands in for the program that answers pilotdesk.\n"
    "\n"
    "Waits for INTPOS.001 in the exchange directory, takes it away and writes the\n"
    "answer as INTPOS.002 (under another name first, then renamed).\n"
    "\n"
    "Options:\n"
    "  --dir DIR       exchange directory (default " EXCHANGE_DIR "; created if missing)\n"
    "  --once          exit after answering one request\n"
    "  --message TEXT  answer every request with this operator message\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n";

struct Options {
  std::string dir = EXCHANGE_DIR;
  bool once = false;
  std::string message;
};

// Creates the exchange directory unless it exists, private to its owner
// where the system has modes.
bool MakeExchangeDirectory(const std::string& dir, std::string* error) {
#ifdef _WIN32
  std::error_code code;
  std::filesystem::create_directory(dir, code);
  if (code) *error = code.message();
  return !code;
#else
  // An existing directory is kept with whatever mode it has. A new one gets 0700, further reduced
  // by the process umask.
  if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) return true;
  *error = std::strerror(errno);
  return false;
#endif
}

// Gives the local time of day as HH:MM:SS; the 16-byte buffer holds the 8 characters and the
// terminator.
std::string Clock() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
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
  // For example, --dir /srv/x becomes /srv/x/, while /srv/x/ stays as it is, because the file
  // names below are appended directly.
  if (std::strchr(kSeparators, options.dir.back()) == nullptr) options.dir += kSeparators[0];

  std::string error;
  if (!MakeExchangeDirectory(options.dir, &error)) {
    std::fprintf(stderr, "pilotdesk-peer: cannot create %s: %s\n", options.dir.c_str(),
                 error.c_str());
    return 1;
  }
  const std::string request_path = options.dir + "INTPOS.001";
  const std::string claimed_path = options.dir + "INTPOS.001.peer";
  const std::string answer_path = options.dir + "INTPOS.002";
  std::printf("pilotdesk-peer: waiting for %s\n", request_path.c_str());
  std::fflush(stdout);

  // The loop polls every 100 ms. Only ENOENT, meaning no request yet, keeps it waiting; any other
  // rename failure ends the program with status 1.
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
    bool read = zemb::pilotdesk::ReadWholeFile(claimed_path, &request, &error);
    // The claimed copy is removed whether or not the read worked, so a request that cannot be read
    // is not tried again.
    std::remove(claimed_path.c_str());
    if (!read) {
      std::fprintf(stderr, "pilotdesk-peer: %s\n", error.c_str());
      return 1;
    }
    // Clock is read for each request, so each answer carries the time it was made.
    const PeerAnswer answer = AnswerRequest(request, options.message, Clock());
    // The answer is written under another name and then renamed, so a reader polling for
    // INTPOS.002 finds either no file or a complete one.
    if (!zemb::pilotdesk::ReplaceFile(answer_path, answer.text, &error)) {
      std::fprintf(stderr, "pilotdesk-peer: %s\n", error.c_str());
      return 1;
    }
    std::printf("pilotdesk-peer: answered %s\n", answer.kind.c_str());
    std::fflush(stdout);
    // Without --once, the loop only ends on an error.
    if (options.once) return 0;
  }
}
