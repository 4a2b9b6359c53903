// Where zemb-status finds a server's status file: real files in temporary
// directories standing for the service's and the user's directories.

#include "zemb/core/status_file_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/test_support.h"
#include "zemb/platform/files.h"
#include "zemb/platform/process.h"

namespace zemb {
namespace {

// A status file of process `pid`, claiming `claimed` requests.
std::string StatusOf(int64_t pid, uint64_t claimed) {
  // Only version, pid and the claimed count are set; the claimed count tells the two files of a
  // case apart.
  StatusReport report;
  report.version = "test";
  report.pid = pid;
  report.counters.claimed = claimed;
  return FormatStatusReport(report);
}

// A process id no process has: far above any the system gives out.
constexpr int64_t kEndedPid = 0x3FFFFFF0;

// The test's own process id stands for a server that surely runs, and kEndedPid for one that does
// not.
TEST(StatusFileSearch, PrefersARunningServerAndTheServicesDirectory) {
  testing::TempDir dir;
  const std::string service = dir / "service";
  const std::string current = dir / "current";
  const int64_t running = platform::ProcessId();
  // Without this, the ended cases could find a live process and choose differently.
  ASSERT_FALSE(platform::ProcessExists(kEndedPid));
  struct Case {
    const char* name;
    std::string service_file;  // empty: none
    std::string current_file;
    std::string chosen;  // "service", "current", or empty: nothing found
    bool running;
    std::vector<std::string> notes;  // after "<path>: ", service first
  };
  const Case cases[] = {
      {"the service's",
       StatusOf(running, 1),
       StatusOf(running, 2),
       "service",
       true,
       {"server " + std::to_string(running) + " running"}},
      {"only the current directory's",
       "",
       StatusOf(running, 2),
       "current",
       true,
       {"no file", "server " + std::to_string(running) + " running"}},
      {"none", "", "", "", false, {"no file", "no file"}},
      {"the service's ended, a server by hand runs",
       StatusOf(kEndedPid, 1),
       StatusOf(running, 2),
       "current",
       true,
       {"server " + std::to_string(kEndedPid) + " ended",
        "server " + std::to_string(running) + " running"}},
      {"every server ended: the first",
       StatusOf(kEndedPid, 1),
       StatusOf(kEndedPid, 2),
       "service",
       false,
       {"server " + std::to_string(kEndedPid) + " ended",
        "server " + std::to_string(kEndedPid) + " ended"}},
      {"not a status file",
       "[Tempos]\nTOutIni=1\n",
       StatusOf(kEndedPid, 2),
       "current",
       false,
       {"not a status file", "server " + std::to_string(kEndedPid) + " ended"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh directories for each case, so files written by an earlier case cannot be found.
    testing::TempDir service_dir;
    testing::TempDir current_dir;
    // The current directory is passed twice, and removing duplicates must leave exactly the
    // service path and then the current path.
    const std::vector<std::string> paths =
        StatusFileCandidates({service_dir.path()}, {current_dir.path(), current_dir.path()});
    ASSERT_EQ(paths.size(), 2u);
    if (!c.service_file.empty()) testing::WriteFile(paths[0], c.service_file);
    if (!c.current_file.empty()) testing::WriteFile(paths[1], c.current_file);
    SearchNotes notes;
    const std::optional<FoundStatusFile> found = FindStatusFile(paths, &notes);
    ASSERT_EQ(found.has_value(), !c.chosen.empty());
    // Notes stop where the search stops: in the first case the running service file ends the walk,
    // so only one note is expected.
    ASSERT_EQ(notes.size(), c.notes.size());
    for (size_t i = 0; i < notes.size(); ++i) EXPECT_EQ(notes[i], paths[i] + ": " + c.notes[i]);
    if (!found) continue;
    // A claimed count of 1 marks the service file and 2 the current one, which confirms whose
    // report was returned.
    EXPECT_EQ(found->path, c.chosen == "service" ? paths[0] : paths[1]);
    EXPECT_EQ(found->report.counters.claimed, c.chosen == "service" ? 1u : 2u);
    EXPECT_EQ(found->running, c.running);
  }
}

TEST(StatusFileSearch, CandidatesKeepOrderWithoutDuplicatesOrEmptyDirectories) {
  // Checks that the empty directory is skipped, that "svc" is dropped after "svc/" as the same
  // joined path, that the order of first appearance is kept, and that a trailing separator is not
  // doubled when joining.
  const std::string s(1, platform::kPathSeparator);
  EXPECT_EQ(StatusFileCandidates({"", "svc" + s}, {"run", "svc", "."}),
            (std::vector<std::string>{"svc" + s + "zembd.status", "run" + s + "zembd.status",
                                      "." + s + "zembd.status"}));
}

}  // namespace
}  // namespace zemb
