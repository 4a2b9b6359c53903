#include "zemb/platform/standard_output.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

namespace zemb::platform {

bool WriteStandardOutputBytes(const std::string& bytes) {
  std::cout.flush();
  std::fflush(stdout);
  // Binary for these bytes alone: the program's own text keeps its CR LF.
  const int descriptor = ::_fileno(stdout);
  const int mode = ::_setmode(descriptor, _O_BINARY);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  const bool flushed = std::fflush(stdout) == 0;
  if (mode != -1) ::_setmode(descriptor, mode);
  return written && flushed;
}

}  // namespace zemb::platform
