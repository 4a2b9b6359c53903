/*
 * Reports the free space of the file system that holds a directory. An empty name means the
 * current directory.
 */
#include "zemb/platform/free_space.h"

#include <sys/statvfs.h>

namespace zemb::platform {

bool FreeSpaceOf(const std::string& directory, FreeSpace& space) {
  struct statvfs info;
  if (::statvfs(directory.empty() ? "." : directory.c_str(), &info) != 0) return false;
  // f_bavail is counted in f_frsize units, and f_bsize is used only when f_frsize is zero. For
  // example, 10 blocks of 4096 give 40960 bytes.
  const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  space.available = static_cast<uint64_t>(info.f_bavail) * unit;
  space.block_size = unit;
  return true;
}

}  // namespace zemb::platform
