// request-floor: the least work one request needs, as a yardstick for the
// end-to-end benchmark. It sees a new request file by an inotify event,
// claims it by renaming it to .log, reads it, carries one fixed request
// message over a new loopback TCP connection to the host simulator, and
// writes the status and response files each through a temporary name. No
// threads, no settings, no log, no validation: what is left is what every
// request costs the system at the least. The files waiting at start, and all
// of them after the event queue overflowed, are found by one listing of the
// directory.
//
// With --durable, the least a gateway that loses nothing in a power cut
// adds to that: exactly four flushes a request, none shared. One record of
// the request is appended to JOURNAL and flushed (fdatasync) before the
// host exchange; each answer file's temporary (status, then response) is
// flushed (fdatasync) before its renaming, so that no name ever reaches the
// disk before its bytes; and the output directory (fsync) once after the
// response's renaming, which makes both renames durable.
//
//   request-floor --in DIR --out DIR --port N [--durable JOURNAL]
//
// Prints "ready" once it watches DIR; stops on SIGINT/SIGTERM. Being the
// measure of the bare system calls, it calls them directly.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/model/byte_buffer.h"
#include "zemb/model/field_map.h"
#include "testing/sample_requests.h"
#include "zemb/transactions/request_message.h"

namespace {

volatile sig_atomic_t stopping = 0;
zemb::TransactionDef card_row;  // transaction 31, set at start
void OnSignal(int) { stopping = 1; }

// A card request (transaction 31) as the server would send it.
zemb::ByteBuffer RequestMessage() {
  zemb::FieldMap map = zemb::testing::Request31();
  card_row = zemb::TransactionCatalogue[map.catalogue_row];
  return zemb::BuildRequestMessage(map, card_row, 0);
}

bool ReadAll(int fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::recv(fd, data + done, size - done, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One exchange on a new connection; the answer record's length or -1.
int Exchange(const sockaddr_in& host, const zemb::ByteBuffer& request, uint8_t* answer,
             size_t capacity) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int length = -1;
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&host), sizeof host) == 0 &&
      ::send(fd, request.bytes(), request.used, MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.used) &&
      ReadAll(fd, answer, 8)) {
    const size_t record = answer[5] + 256u * answer[6];
    if (8 + record <= capacity && ReadAll(fd, answer + 8, record))
      length = static_cast<int>(record);
  }
  ::close(fd);
  return length;
}

int journal = -1;     // --durable: the journal file, open for appending
int output_dir = -1;  // --durable: the output directory

// Writes `text` to a temporary file and renames it to base + suffix; with
// `flushed`, the bytes are flushed before the renaming.
bool WriteThroughTemporary(const std::string& dir, const std::string& base, const char* suffix,
                           const std::string& text, bool flushed) {
  const std::string temporary = dir + "/" + base + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (flushed) written = written && ::fdatasync(fd) == 0;
  written = ::close(fd) == 0 && written;
  return written && ::rename(temporary.c_str(), (dir + "/" + base + suffix).c_str()) == 0;
}

void Handle(const std::string& in, const std::string& out, const std::string& name,
            const sockaddr_in& host, const zemb::ByteBuffer& request) {
  const std::string base = name.substr(0, name.size() - 4);
  const std::string claimed = in + "/" + base + ".log";
  if (::rename((in + "/" + name).c_str(), claimed.c_str()) != 0) return;
  char text[4096];
  int fd = ::open(claimed.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  ssize_t size = ::read(fd, text, sizeof text);
  ::close(fd);
  if (size <= 0) return;

  const bool durable = journal >= 0;
  if (durable) {
    const std::string record = claimed + "\n" + std::string(text, static_cast<size_t>(size));
    if (::write(journal, record.data(), record.size()) != static_cast<ssize_t>(record.size()) ||
        ::fdatasync(journal) != 0) {
      return;
    }
  }
  const std::string number = "001-000 = " + base + "\r\n";
  WriteThroughTemporary(out, base, ".sta", "000-000 = ATV\r\n" + number + "999-999 = \r\n",
                        durable);
  uint8_t answer[1024];
  const int length = Exchange(host, request, answer, sizeof answer);
  std::string response = "000-000 = CRT\r\n" + number;
  const size_t code_at = 8 + static_cast<size_t>(card_row.response_code_offset);
  response += length >= 0 && code_at + 2 <= 8 + static_cast<size_t>(length)
                  ? "009-000 = " + std::string(reinterpret_cast<char*>(answer + code_at), 2)
                  : std::string("009-000 = 85");
  response += "\r\n999-999 = \r\n";
  if (WriteThroughTemporary(out, base, ".rsp", response, durable) && durable) {
    if (::fsync(output_dir) != 0) std::perror("request-floor: output directory flush");
  }
}

bool IsRequest(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".ENV") == 0;
}

// Every request waiting in `in`, oldest name first.
void HandleListed(const std::string& in, const std::string& out, const sockaddr_in& host,
                  const zemb::ByteBuffer& request) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(in.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      if (IsRequest(entry->d_name)) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (stopping) return;
    Handle(in, out, name, host, request);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string in, out, journal_path;
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--in")
      in = argv[i + 1];
    else if (option == "--out")
      out = argv[i + 1];
    else if (option == "--port")
      port = std::atoi(argv[i + 1]);
    else if (option == "--durable")
      journal_path = argv[i + 1];
  }
  if (in.empty() || out.empty() || port <= 0 || port > 65535) {
    std::fprintf(stderr, "usage: request-floor --in DIR --out DIR --port N [--durable JOURNAL]\n");
    return 2;
  }
  if (!journal_path.empty()) {
    journal = ::open(journal_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    output_dir = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (journal < 0 || output_dir < 0) {
      std::fprintf(stderr, "request-floor: %s: %s\n", journal_path.c_str(), std::strerror(errno));
      return 1;
    }
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  const zemb::ByteBuffer request = RequestMessage();
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_port = htons(static_cast<uint16_t>(port));
  host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  int watch = ::inotify_init1(IN_CLOEXEC);
  if (watch < 0 || ::inotify_add_watch(watch, in.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    std::fprintf(stderr, "request-floor: cannot watch %s: %s\n", in.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  HandleListed(in, out, host, request);

  alignas(inotify_event) char events[64 * 1024];
  while (!stopping) {
    ssize_t size = ::read(watch, events, sizeof events);
    if (size <= 0) continue;  // EINTR from a stopping signal
    for (char* at = events; at < events + size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        HandleListed(in, out, host, request);
        continue;
      }
      if (event->len == 0) continue;
      const std::string name = event->name;
      if (IsRequest(name)) Handle(in, out, name, host, request);
    }
  }
  ::close(watch);
  return 0;
}
