/*
 * Finds how many tasks and descriptors the process may have, from its soft resource limits and
 * from its control group's pids.max. It can also raise the descriptor soft limit to the hard one.
 * An absent value means no finite limit was found.
 */
#include "zemb/platform/process_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace zemb::platform {
namespace {

std::optional<uint64_t> SoftLimit(int resource) {
  struct rlimit limit;
  // An unlimited soft limit is reported as none rather than as a huge number.
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  return static_cast<uint64_t>(limit.rlim_cur);
}

// The first line of `path` as a count; none for "max", a missing file or
// anything else.
std::optional<uint64_t> CountIn(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  // Only plain digits pass, so "max" or a trailing space gives none, while "512" gives 512.
  if (!std::getline(in, text) || text.empty() ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(text);
}

// pids.max of the process's control group: the unified hierarchy's, else
// the pids controller's of the older one.
std::optional<uint64_t> GroupTaskLimit() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    // "<id>:<controllers>:<path>"
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    // A line without two colons is skipped.
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    // An empty controller list marks the unified hierarchy, which is looked up under
    // /sys/fs/cgroup and then under /sys/fs/cgroup/unified.
    if (controllers.empty()) {
      if (auto limit = CountIn("/sys/fs/cgroup" + path + "/pids.max")) return limit;
      if (auto limit = CountIn("/sys/fs/cgroup/unified" + path + "/pids.max")) return limit;
    } else if (controllers == "pids") {
      if (auto limit = CountIn("/sys/fs/cgroup/pids" + path + "/pids.max")) return limit;
    }
  }
  return std::nullopt;
}

}  // namespace

bool RaiseDescriptorLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  // The soft limit already equals the hard one, so nothing is set.
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

ProcessLimits CurrentProcessLimits() {
  ProcessLimits limits;
  // The RLIMIT_NPROC soft limit is counted only for a non-root real user; root's task limit comes
  // from the control group alone.
  if (::getuid() != 0) limits.tasks = SoftLimit(RLIMIT_NPROC);
  // The smaller limit wins. For example, an NPROC of 4096 and a pids.max of 1000 give 1000.
  if (auto group = GroupTaskLimit(); group && (!limits.tasks || *group < *limits.tasks)) {
    limits.tasks = group;
  }
  limits.descriptors = SoftLimit(RLIMIT_NOFILE);
  return limits;
}

}  // namespace zemb::platform
