/*
 * Starts Windows Sockets 2.2 once per process through a function-local static whose destructor
 * calls WSACleanup at exit; a failed or mismatched start is kept and re-reported on every call.
 */
#include "zemb/platform/win32/winsock.h"

#include <winsock2.h>

namespace zemb::platform::win32 {
namespace {

class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    error_ = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (error_ == 0 && data.wVersion != MAKEWORD(2, 2)) {
      ::WSACleanup();
      error_ = WSAVERNOTSUPPORTED;
    }
  }
  ~WinsockSession() {
    if (error_ == 0) ::WSACleanup();
  }
  int error() const { return error_; }

 private:
  int error_;
};

}  // namespace

bool StartWinsock() {
  static const WinsockSession session;
  if (session.error() != 0) ::WSASetLastError(session.error());
  return session.error() == 0;
}

}  // namespace zemb::platform::win32
