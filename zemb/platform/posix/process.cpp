/*
 * Answers questions about another process by pid, using kill with signal 0 and files under /proc.
 * Each function first rejects a pid that is not positive or does not fit in pid_t, so a 64-bit
 * value is never truncated onto a different process.
 */
#include "zemb/platform/process.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace zemb::platform {

int64_t ProcessId() { return ::getpid(); }

bool ProcessExists(int64_t pid) {
  if (pid <= 0 || pid != static_cast<pid_t>(pid)) return false;
  // EPERM means the process exists but this process may not signal it.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string ProcessProgramName(int64_t pid) {
  if (pid <= 0 || pid != static_cast<pid_t>(pid)) return "";
  const std::string proc = "/proc/" + std::to_string(pid);
  char target[PATH_MAX];
  // When the exe link cannot be read, the name comes from the comm file below instead.
  const ssize_t length = ::readlink((proc + "/exe").c_str(), target, sizeof target - 1);
  if (length > 0) {
    std::string path(target, static_cast<size_t>(length));
    // A program replaced by an upgrade while it runs.
    constexpr char kDeleted[] = " (deleted)";
    constexpr size_t kDeletedLength = sizeof kDeleted - 1;
    if (path.size() > kDeletedLength &&
        path.compare(path.size() - kDeletedLength, kDeletedLength, kDeleted) == 0) {
      path.resize(path.size() - kDeletedLength);
    }
    // Only the last path component is kept, so /usr/bin/tool gives tool. With no slash, rfind
    // gives npos, npos + 1 is 0, and the whole string is kept.
    return path.substr(path.rfind('/') + 1);
  }
  // Another user's process: its name as the kernel keeps it (15 bytes at
  // most), readable by everyone.
  std::FILE* comm = std::fopen((proc + "/comm").c_str(), "re");
  if (comm == nullptr) return "";
  char name[64] = {};
  const bool read = std::fgets(name, sizeof name, comm) != nullptr;
  std::fclose(comm);
  if (!read) return "";
  std::string text = name;
  // The trailing newline of comm is dropped.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::optional<bool> ProcessInDirectory(int64_t pid, const std::string& directory) {
  if (pid <= 0 || pid != static_cast<pid_t>(pid)) return std::nullopt;
  struct stat there {};
  struct stat here {};
  const std::string cwd = "/proc/" + std::to_string(pid) + "/cwd";
  if (::stat(cwd.c_str(), &there) != 0 || ::stat(directory.c_str(), &here) != 0) {
    return std::nullopt;
  }
  // The directory is matched by device and inode, so different paths to the same directory still
  // match. nullopt means either side could not be stat'ed.
  return there.st_dev == here.st_dev && there.st_ino == here.st_ino;
}

}  // namespace zemb::platform
