#ifndef ZEMB_PLATFORM_FILE_WRITING_H_
#define ZEMB_PLATFORM_FILE_WRITING_H_

#include <cstddef>
#include <string>

#include "zemb/platform/flush.h"
#include "zemb/platform/unique_fd.h"

namespace zemb::platform {

// Writing files in directories other users may write too. Failing calls
// leave the reason in LastError() (last_error.h).

// Creates `path` for writing: only a new file (an existing name, a link
// among them, fails, ErrorKind::kExists), never through a link, close-on-exec, with
// mode 0666 less the umask (what a plain create gives). Invalid on failure.
UniqueFd CreateNewFile(const std::string& path);

// Writes all `size` bytes, retrying short writes. False on failure.
bool WriteAll(NativeFile fd, const void* data, size_t size);

// The outcome of AppendToFile.
enum class AppendResult { kOk, kOpenFailed, kWriteFailed };

// Opens `path` for appending (created with mode 0644 less the umask when
// missing, close-on-exec), writes the `size` bytes in one write, so lines
// of concurrent writers never interleave, and closes it. kWriteFailed also
// for a short write.
AppendResult AppendToFile(const char* path, const void* data, size_t size);

// Which file an open descriptor or a name is: device and inode (on Windows
// the index on the volume, device 0: a name stands only for a file of its
// directory's volume).
struct FileId {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// The identity of the file open on `fd`. False on failure.
bool GetFileId(NativeFile fd, FileId& id);

// True when `path`, itself (not followed), is the file `id`.
bool IsFile(const std::string& path, const FileId& id);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_FILE_WRITING_H_
