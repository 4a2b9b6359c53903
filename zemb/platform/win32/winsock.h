#ifndef ZEMB_PLATFORM_WIN32_WINSOCK_H_
#define ZEMB_PLATFORM_WIN32_WINSOCK_H_

namespace zemb::platform::win32 {

// Starts Windows Sockets 2.2 for the process on its first call (every later
// call only answers) and releases it when the process ends. False, with the
// error in WSAGetLastError, when it cannot be started.
bool StartWinsock();

}  // namespace zemb::platform::win32

#endif  // ZEMB_PLATFORM_WIN32_WINSOCK_H_
