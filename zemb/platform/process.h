#ifndef ZEMB_PLATFORM_PROCESS_H_
#define ZEMB_PLATFORM_PROCESS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace zemb::platform {

int64_t ProcessId();

// True when a process of that id exists (it may belong to another user).
bool ProcessExists(int64_t pid);

// The file name of the program process `pid` runs ("zembd", "zembd.exe";
// also when that file was replaced or removed since it started); "" when it
// cannot be told.
std::string ProcessProgramName(int64_t pid);

// Whether process `pid` works in `directory` (the same directory, however
// named); nothing when it cannot be told (another user's process on Linux;
// always on Windows).
std::optional<bool> ProcessInDirectory(int64_t pid, const std::string& directory);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_PROCESS_H_
