#ifndef ZEMB_PLATFORM_FILES_H_
#define ZEMB_PLATFORM_FILES_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace zemb::platform {

// An owned C stream, closed when it goes away.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Path separator used wherever a directory setting gets one appended.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The characters that separate the parts of a path, for find_last_of.
#ifdef _WIN32
inline constexpr char kPathSeparators[] = "\\/";
#else
inline constexpr char kPathSeparators[] = "/";
#endif

// Whether `c` separates the parts of a path ('\\' and '/' on Windows).
inline constexpr bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// `name` in `directory`: one separator between them unless the directory
// ends in one; `name` alone for an empty directory.
inline std::string InDirectory(std::string directory, std::string_view name) {
  if (!directory.empty() && !IsPathSeparator(directory.back())) directory += kPathSeparator;
  directory += name;
  return directory;
}

// Last-write time as two 32-bit halves of one 64-bit nanosecond count.
struct FileTime {
  uint32_t low = 0;
  uint32_t high = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// Opens the file for reading without blocking (a FIFO put in its place
// cannot hang the caller), takes its last-write time, closes it. False when
// it cannot be opened or is not a regular file. A link is followed.
bool GetFileLastWriteTime(const std::string& path, FileTime& time);

// The outcome of opening a file that must be a regular file.
struct OpenOutcome {
  enum Kind {
    kOpened,      // open for reading, a regular file
    kNotRegular,  // a link, FIFO, socket, device or directory: nothing read
    kFailed,      // could not be opened (missing, no permission...): see error
  };
  Kind kind = kFailed;
  int error = 0;  // the system's code of the failure (last_error.h), for kFailed
};

// Whether a link at the end of the path is followed.
enum class Links { kFollow, kRefuse };

// Opens `path` for reading (close-on-exec) without ever blocking, and checks
// on the open descriptor that it is a regular file. With Links::kRefuse a
// link at the end of the path is not followed (reported as kNotRegular).
// `file` receives the stream only for kOpened.
OpenOutcome OpenRegularFile(const std::string& path, Links links, UniqueFile& file);

// Reads one line of `file` into `line` (at most `size` - 1 characters) as
// fgets does. False at the end of the stream or on a read error: `error`
// then receives 0 at the end, else the system's code of the failure
// (last_error.h; kIoError when the C library kept none).
bool ReadLine(std::FILE* file, char* line, int size, int& error);

// Reads a whole regular file (opened as by OpenRegularFile with
// Links::kFollow). False when it is not a regular file or cannot be read;
// `outcome`, when given, receives how the opening went.
bool ReadRegularFile(const std::string& path, std::string& bytes, OpenOutcome* outcome = nullptr);

// Whether a process still has the file open for writing, asked through a
// read lease (granted only while nobody has the file open for writing).
enum class OpenWriters {
  kNone,     // nobody has it open for writing
  kSome,     // somebody does
  kUnknown,  // the question cannot be asked: not the file's owner without
             // CAP_LEASE, a file system without leases, not a regular file,
             // or the file cannot be opened
};
OpenWriters ProbeOpenWriters(const std::string& path);

// Size and last-write time of a name as itself (a link is not followed):
// two equal stamps taken a while apart mean nobody wrote meanwhile.
struct FileStamp {
  uint64_t size = 0;
  uint64_t mtime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
bool GetFileStamp(const std::string& path, FileStamp& stamp);
// The stamp of an open file (whatever name it has now): taken before and
// after reading it, equal stamps mean nobody wrote while it was read.
bool GetOpenFileStamp(std::FILE* file, FileStamp& stamp);

// Plain rename of a file (an existing `to` is replaced); LastError() tells
// why it failed.
bool RenameFile(const std::string& from, const std::string& to);

// Plain deletion; LastError() tells why it failed.
bool DeleteFile(const std::string& path);

// Gives the owner write permission (clears the "read-only attribute") of the
// regular file named `path`; a link or any other kind of file is left as it
// is (false, ErrorKind::kAccessDenied). Never follows a link.
bool MakeWritable(const std::string& path);

// Renames, failing (ErrorKind::kExists) instead of replacing an existing `to`.
bool RenameNoReplace(const std::string& from, const std::string& to);

bool FileExists(const std::string& path);

// How ReplaceFileContents makes the new file.
struct ReplaceOptions {
  unsigned mode = 0644;  // its permission bits, as they stand (no umask)
  bool sync = false;     // flushed to the device (fsync) before the rename
};

// Replaces `path` by a file holding `bytes`, written under a new temporary
// name beside it and renamed into place, so a reader sees the old or the
// new contents, never a part. False on any failure (LastError() set); the
// temporary file is gone then.
bool ReplaceFileContents(const std::string& path, std::string_view bytes,
                         const ReplaceOptions& options = {});

// 0666 less the process's umask: the mode a plain create gives a new file.
unsigned PlainCreateMode();

// 0 when `path` is a directory this process may list, create files in and
// delete files from (read, write and search access with its effective ids);
// else the system's code that says why not (its kind: kNotFound, kNotDirectory,
// kAccessDenied, kReadOnlyMedia...).
int DirectoryAccessError(const std::string& path);

// The working directory, or empty when it cannot be named.
std::string CurrentDirectory();

// `path` made absolute against the working directory (not resolved).
std::string AbsolutePath(const std::string& path);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_FILES_H_
