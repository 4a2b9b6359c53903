/*
 * Fills FreeSpace with the bytes available on the volume that holds a directory, using the current
 * directory when the name is empty, and with that volume's cluster size. It returns false only if
 * the first query fails; if the root or geometry cannot be read, block_size stays 0.
 */
#include "zemb/platform/free_space.h"

#include "zemb/platform/win32/wide.h"

namespace zemb::platform {

bool FreeSpaceOf(const std::string& directory, FreeSpace& space) {
  const std::wstring path = win32::Widen(directory.empty() ? "." : directory);
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return false;
  space.available = available.QuadPart;
  space.block_size = 0;
  // The cluster size is the volume's: asked of its root.
  wchar_t root[MAX_PATH + 1];
  DWORD sectors_per_cluster = 0;
  DWORD bytes_per_sector = 0;
  DWORD free_clusters = 0;
  DWORD clusters = 0;
  if (::GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1) &&
      ::GetDiskFreeSpaceW(root, &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                          &clusters)) {
    // For example, 8 sectors per cluster times 512 bytes per sector gives 4096.
    space.block_size = static_cast<uint64_t>(sectors_per_cluster) * bytes_per_sector;
  }
  return true;
}

}  // namespace zemb::platform
