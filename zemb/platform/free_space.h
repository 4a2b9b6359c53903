#ifndef ZEMB_PLATFORM_FREE_SPACE_H_
#define ZEMB_PLATFORM_FREE_SPACE_H_

#include <cstdint>
#include <string>

namespace zemb::platform {

// The room left on the file system of a directory.
struct FreeSpace {
  uint64_t available = 0;   // bytes this process may still write there
  uint64_t block_size = 0;  // the unit a file's room is taken in (0: unknown)
};

// Fills `space` for the file system of `directory`; false (LastError set)
// when the system cannot tell. One system call on Linux (statvfs:
// f_bavail * f_frsize); on Windows GetDiskFreeSpaceExW, the cluster size
// from GetDiskFreeSpaceW of the directory's volume.
bool FreeSpaceOf(const std::string& directory, FreeSpace& space);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_FREE_SPACE_H_
