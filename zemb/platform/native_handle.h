#ifndef ZEMB_PLATFORM_NATIVE_HANDLE_H_
#define ZEMB_PLATFORM_NATIVE_HANDLE_H_

#include <cstdint>

namespace zemb::platform {

// The system's own handles, as the platform layer's types carry them. Code
// above the platform layer only moves them between platform calls.
#ifdef _WIN32
using NativeFile = void*;         // a HANDLE
using NativeSocket = uintptr_t;   // a SOCKET
inline NativeFile const kNoFile = reinterpret_cast<NativeFile>(static_cast<intptr_t>(-1));
inline constexpr NativeSocket kNoSocket = ~static_cast<uintptr_t>(0);
#else
using NativeFile = int;    // a file descriptor
using NativeSocket = int;  // a socket descriptor
inline constexpr NativeFile kNoFile = -1;
inline constexpr NativeSocket kNoSocket = -1;
#endif

// Closes `file`; false when the system reported an error (a write may be
// lost). The error of the last failed call survives the close when
// `keep_error` is set.
bool CloseNativeFile(NativeFile file, bool keep_error);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_NATIVE_HANDLE_H_
