#include "zemb/transactions/host_connection.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>

#include "zemb/core/diagnostics.h"
#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/server_counters.h"
#include "zemb/platform/error_text.h"

namespace zemb {
namespace {

int SecondsToMs(int seconds) {
  if (seconds <= 0) return 0;
  return seconds >= INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

}  // namespace

platform::Socket ConnectAddress(AddressGroup& group, int index, int connectTimeout) {
  std::string host;
  uint32_t address = 0;
  int port = 0;
  bool filled = false;
  {
    std::lock_guard<std::mutex> guard(group.lock);
    // A reload may have shrunk the group since the caller picked `index`.
    filled = index >= 0 && index < group.count;
    if (filled) {
      host = group.host_texts[index];
      address = group.addresses[index];
    }
    port = group.port;
  }

  const char* context = "connect";
  int error = 0;
  platform::Socket socket;
  if (filled) {
    socket = platform::Socket::CreateTcp();
    if (!socket.valid()) {
      context = "socket";
      error = errno;
    } else if (!socket.SetNonBlocking()) {
      context = "ioctl(1)";
      error = errno;
    } else {
      int started = socket.StartConnect(address, static_cast<uint16_t>(port));
      if (started == 0) return socket;
      if (!platform::IsWouldBlock(started)) {
        error = started;
      } else {
        int waited = socket.WaitConnected(SecondsToMs(connectTimeout));
        if (waited > 0) return socket;
        if (waited == 0) {
          context = "Timeout connect";
          error = started;  // the last code the thread saw: connection under way
        } else {
          error = errno;
        }
      }
    }
  }

  if (error != 0) {
    GravaLog("%s, %s Error = %d", host.c_str(), context, error);
    Diagnose("%s:%d, %s Error = %d (%s)", host.c_str(), port, context, error,
             platform::ErrorText(error).c_str());
  } else {
    GravaLog("%s, %s Error", host.c_str(), context);
  }
  if (filled) ServerCounters::Global().ConnectFailed(host + ":" + std::to_string(port));
  return platform::Socket();
}

platform::Socket ConnectGroup(AddressGroup& group, int connectTimeout) {
  {
    std::lock_guard<std::mutex> guard(group.lock);
    if (group.count == 0) throw Erro("*ZEMB* Sem endereco IP valido");
  }
  for (int attempt = 0;; ++attempt) {
    int tried;
    {
      std::lock_guard<std::mutex> guard(group.lock);
      if (attempt >= group.count) break;
      tried = group.current;
    }
    platform::Socket socket = ConnectAddress(group, tried, connectTimeout);
    if (socket.valid()) return socket;
    {
      std::lock_guard<std::mutex> guard(group.lock);
      // Concurrent failures on one address move the index on once.
      if (group.current == tried && group.count > 0) group.current = (tried + 1) % group.count;
    }
  }
  throw Erro("00 *ZEMB* Erro na comunica\xE7\xE3o(Conex\xE3o)");
}

}  // namespace zemb
