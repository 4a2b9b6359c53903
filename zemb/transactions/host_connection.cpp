/*
 * Opens a nonblocking TCP connection to one address of an AddressGroup, trying addresses in turn
 * from the group's current one. ConnectAddress logs and counts a failed address and returns an
 * invalid socket. Running out of descriptors is the exception: it throws DescriptorsExhausted
 * instead, so the request waits. ConnectGroup moves the group on from each failed index, and
 * throws Erro when the group is empty or every attempt failed.
 */
#include "zemb/transactions/host_connection.h"

#include <climits>
#include <string>

#include "zemb/core/diagnostics.h"
#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/file_error_text.h"
#include "zemb/core/server_counters.h"
#include "zemb/platform/error_text.h"
#include "zemb/platform/last_error.h"

namespace zemb {

int SecondsToMs(int seconds) {
  // Non-positive seconds give 0. From INT_MAX / 1000 (2147483 seconds) up the result saturates at
  // INT_MAX instead of overflowing, while 30 gives 30000.
  if (seconds <= 0) return 0;
  return seconds >= INT_MAX / 1000 ? INT_MAX : seconds * 1000;
}

platform::Socket ConnectAddress(AddressGroup& group, int index, int connect_timeout) {
  AddressGroup::Entry entry;
  int port = 0;
  // A reload may have shrunk the group since the caller picked `index`.
  const bool filled = group.Get(index, entry, port);
  const std::string& host = entry.host_text;
  const uint32_t address = entry.address;

  const char* context = "connect";
  int error = 0;
  platform::Socket socket;
  if (filled) {
    socket = platform::Socket::CreateTcp();
    if (const int failure = platform::LastError(); !socket.valid() && IsDescriptorShortage(failure)) {
      // Not the host's fault: nothing was sent, the request waits.
      throw DescriptorsExhausted(Erro::Format("%s, socket Error = %d (%s)", host.c_str(), failure,
                                              FileErrorText(failure).c_str()));
    }
    if (!socket.valid()) {
      context = "socket";
      error = platform::LastError();
    } else if (!socket.SetNonBlocking()) {
      context = "ioctl(1)";
      error = platform::LastError();
    } else {
      int started = socket.StartConnect(address, static_cast<uint16_t>(port));
      if (started == 0) return socket;
      // A code other than would-block is the connection's own failure.
      if (!platform::IsWouldBlock(started)) {
        error = started;
      } else {
        // Greater than 0 means connected, 0 means the wait timed out, and anything lower is an
        // error read from LastError.
        int waited = socket.WaitConnected(SecondsToMs(connect_timeout));
        if (waited > 0) return socket;
        if (waited == 0) {
          context = "Timeout connect";
          error = started;  // the last code the thread saw: connection under way
        } else {
          error = platform::LastError();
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
  // Failures are counted per "host:port", and only for an address that was read.
  if (filled) ServerCounters::Global().ConnectFailed(host + ":" + std::to_string(port));
  return platform::Socket();
}

platform::Socket ConnectGroup(AddressGroup& group, int connect_timeout) {
  if (group.Count() == 0) throw Erro("*ZEMB* Sem endereco IP valido");
  // The count is read anew at every attempt: a reload may change it.
  for (int attempt = 0; attempt < group.Count(); ++attempt) {
    // The index tried is passed to MoveOnFrom, so the group moves on from that exact entry.
    const int tried = group.Current();
    platform::Socket socket = ConnectAddress(group, tried, connect_timeout);
    if (socket.valid()) return socket;
    group.MoveOnFrom(tried);
  }
  // Reached only after each attempt in the loop returned an invalid socket.
  throw Erro("00 *ZEMB* Erro na comunica\xE7\xE3o(Conex\xE3o)");
}

}  // namespace zemb
