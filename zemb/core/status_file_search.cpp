/*
 * Picks which server status file to show. StatusFileCandidates lists the possible paths in order
 * of preference. FindStatusFile walks such a list: it reads each path, parses it as a status
 * report, and asks whether the process it names still exists. The walk stops at the first running
 * server; otherwise it returns the first parsed file whose server ended, and each path it examines
 * adds one note when notes are wanted.
 */
#include "zemb/core/status_file_search.h"

#include <algorithm>

#include "zemb/platform/files.h"
#include "zemb/platform/process.h"

namespace zemb {

std::optional<FoundStatusFile> FindStatusFile(const std::vector<std::string>& paths,
                                              SearchNotes* notes) {
  // Holds only the first ended server's file; later ended ones never replace it.
  std::optional<FoundStatusFile> ended;
  for (const std::string& path : paths) {
    auto note = [&](const std::string& what) {
      if (notes != nullptr) notes->push_back(path + ": " + what);
    };
    std::string text;
    if (!platform::ReadRegularFile(path, text)) {
      note("no file");
      continue;
    }
    std::optional<StatusReport> report = ParseStatusReport(text);
    if (!report) {
      note("not a status file");
      continue;
    }
    FoundStatusFile found{platform::AbsolutePath(path), *report,
                          platform::ProcessExists(report->pid)};
    note("server " + std::to_string(report->pid) + (found.running ? " running" : " ended"));
    // Returning here leaves the later paths unread and without notes.
    if (found.running) return found;
    if (!ended) ended = std::move(found);
  }
  return ended;
}

std::vector<std::string> StatusFileCandidates(const std::vector<std::string>& service_directories,
                                              const std::vector<std::string>& own_directories) {
  std::vector<std::string> paths;
  for (const auto* directories : {&service_directories, &own_directories}) {
    for (const std::string& directory : *directories) {
      if (directory.empty()) continue;
      std::string path = platform::InDirectory(directory, kStatusFileName);
      // Duplicates are dropped by comparing the joined paths, keeping the position of the first
      // occurrence.
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
  }
  return paths;
}

}  // namespace zemb
