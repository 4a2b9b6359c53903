#ifndef ZEMB_PLATFORM_WIN32_WIDE_H_
#define ZEMB_PLATFORM_WIN32_WIDE_H_

// Helpers of the Windows backend only: the server's 8-bit texts are
// Windows-1252; the system's file calls take UTF-16.

#include <windows.h>
// The platform layer's own DeleteFile, not the system's macro.
#undef DeleteFile

#include <cstdint>
#include <string>
#include <vector>

namespace zemb::platform::win32 {

// Windows-1252 bytes to UTF-16 (every byte has a code point).
std::wstring Widen(const std::string& text);

// UTF-16 to Windows-1252; false when a character has no byte there (such a
// name cannot be handed to the layers above).
bool Narrow(const wchar_t* text, std::string& out);

// Keeps the thread's last error across cleanup calls.
class ErrorKeeper {
 public:
  ErrorKeeper() : saved_(::GetLastError()) {}
  ~ErrorKeeper() { ::SetLastError(saved_); }
  ErrorKeeper(const ErrorKeeper&) = delete;
  ErrorKeeper& operator=(const ErrorKeeper&) = delete;

 private:
  DWORD saved_;
};

// An owned HANDLE (INVALID_HANDLE_VALUE when none), closed keeping the last
// error.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) {
      ErrorKeeper keep;
      ::CloseHandle(handle_);
    }
  }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Handle old(handle_);
      handle_ = other.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Opens `path` with the given access and sharing, never through a reparse
// point (a link or junction is opened as itself), directories included.
HANDLE OpenAsItself(const std::string& path, DWORD access, DWORD share);

// Whether the open handle is a plain file on a disk: not a directory, not a
// reparse point, not a pipe or device.
bool IsPlainFile(HANDLE handle);

// The file's index on its volume (FileInternalInformation). Unlike
// GetFileInformationByHandle, no question about the volume, which under Wine
// is a round trip to another process. False on failure.
bool FileIndex(HANDLE handle, uint64_t& index);

// The full path of this program (empty when the system cannot say).
std::wstring ProgramPath();

// The name with a separator at its end ("" stays "").
std::string WithSeparator(const std::string& directory);

}  // namespace zemb::platform::win32

#endif  // ZEMB_PLATFORM_WIN32_WIDE_H_
