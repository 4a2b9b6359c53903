#ifndef ZEMB_PLATFORM_FILES_H_
#define ZEMB_PLATFORM_FILES_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace zemb::platform {

// An owned C stream, closed when it goes away.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Path separator used wherever a directory setting gets one appended.
inline constexpr char kPathSeparator = '/';

// Last-write time as two 32-bit halves of one 64-bit nanosecond count.
struct FileTime {
  uint32_t low = 0;
  uint32_t high = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

// Opens the file for reading, takes its last-write time, closes it.
bool GetFileLastWriteTime(const std::string& path, FileTime& time);

// True when another open descriptor (of any process) holds the file: the
// Linux stand-in for "in use by another process". False when the file is not
// open elsewhere, does not exist, or the test cannot be made at all.
bool IsFileInUse(const std::string& path);

// Renames like the platform's rename of a file, which refuses a file that is
// still in use: fails with EBUSY when IsFileInUse(from).
bool RenameFile(const std::string& from, const std::string& to);

// Plain deletion; errno tells why it failed.
bool DeleteFile(const std::string& path);

// Gives the owner write permission (clears the "read-only attribute").
bool MakeWritable(const std::string& path);

bool FileExists(const std::string& path);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_FILES_H_
