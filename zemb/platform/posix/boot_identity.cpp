/*
 * Reads the kernel's boot id as the identity of the running boot and compares recorded identities.
 * An empty result never matches, not even another empty one.
 */
#include "zemb/platform/boot_identity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zemb::platform {

std::string BootIdentity() {
  const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "";
  char buffer[128];
  size_t size = 0;
  while (size < sizeof buffer) {
    const ssize_t got = ::read(fd, buffer + size, sizeof buffer - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<size_t>(got);
  }
  ::close(fd);
  std::string id(buffer, size);
  while (!id.empty() && id.back() == '\n') id.pop_back();
  // A full buffer may hold cut-off text, so it is refused like an empty one.
  if (id.empty() || size == sizeof buffer) return "";
  for (unsigned char c : id) {
    // Only printable characters other than space are accepted.
    if (c <= 0x20 || c >= 0x7F) return "";
  }
  return id;
}

bool SameBoot(const std::string& recorded, const std::string& current) {
  return !recorded.empty() && recorded == current;
}

}  // namespace zemb::platform
