#ifndef ZEMB_CORE_STATUS_FILE_SEARCH_H_
#define ZEMB_CORE_STATUS_FILE_SEARCH_H_

#include <optional>
#include <string>
#include <vector>

#include "zemb/core/status_report.h"

namespace zemb {

// A status file found and read.
struct FoundStatusFile {
  std::string path;  // absolute
  StatusReport report;
  bool running = false;  // the process that wrote it still exists
};

// What a search made of each path, in order, for the user: "PATH: no
// file", "PATH: not a status file", "PATH: server 42 running", "PATH:
// server 42 ended".
using SearchNotes = std::vector<std::string>;

// The status file to show of `paths` (in order of preference): the first
// whose server runs, else the first that is a status file at all (its
// server ended); nothing when none is. Each path is read once, as a
// regular file (never blocking on a FIFO).
std::optional<FoundStatusFile> FindStatusFile(const std::vector<std::string>& paths,
                                              SearchNotes* notes = nullptr);

// Where a server's status file may be, the most likely first, without
// duplicates: `service_directories` (where the installed service keeps it),
// then `own_directories` (a server run by hand: its runtime directory, the
// working directory).
std::vector<std::string> StatusFileCandidates(const std::vector<std::string>& service_directories,
                                              const std::vector<std::string>& own_directories);

}  // namespace zemb

#endif  // ZEMB_CORE_STATUS_FILE_SEARCH_H_
