/*
 * Writes bytes to stdout after any text std::cout still buffers.
 */
#include "zemb/platform/standard_output.h"

#include <cstdio>
#include <iostream>

namespace zemb::platform {

bool WriteStandardOutputBytes(const std::string& bytes) {
  std::cout.flush();
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  // Flushes even after a short write; either failure gives false.
  return std::fflush(stdout) == 0 && written;
}

}  // namespace zemb::platform
