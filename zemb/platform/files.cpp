/*
 * Reads a whole regular file into `bytes` through OpenRegularFile, following a final link, and
 * reports how the opening went.
 */
#include "zemb/platform/files.h"

#include <cstdio>

namespace zemb::platform {

// Through each system's OpenRegularFile.
bool ReadRegularFile(const std::string& path, std::string& bytes, OpenOutcome* outcome) {
  UniqueFile file;
  const OpenOutcome opened = OpenRegularFile(path, Links::kFollow, file);
  if (outcome != nullptr) *outcome = opened;
  if (opened.kind != OpenOutcome::kOpened) return false;
  // Cleared only after a successful open, so a failed open leaves the caller's string as it was.
  bytes.clear();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.append(buffer, n);
  // fread returns 0 both at the end and on an error; ferror tells the two apart.
  return std::ferror(file.get()) == 0;
}

}  // namespace zemb::platform
