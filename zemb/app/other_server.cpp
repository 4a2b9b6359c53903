/*
 * Finds, through status files in a list of directories, a live server process other than this one
 * that serves the current working directory, and builds the line this process logs when it refuses
 * to start. StatusDirectoriesToSearch gives the default list. OtherServerHere reads and parses
 * each candidate file. It keeps only a file whose process is alive, is not this one, runs the
 * server program and works here.
 */
#include "zemb/app/other_server.h"

#include <cstdlib>

#include "zemb/core/status_file_search.h"
#include "zemb/core/status_report.h"
#include "zemb/platform/files.h"
#include "zemb/platform/process.h"
#include "zemb/platform/runtime_directory.h"

namespace zemb {
namespace {

bool IsServerProgram(const std::string& name) {
#ifdef _WIN32
  std::string lower;
  // Only ASCII A to Z are folded, so "ZEMBD.EXE" matches on Windows, where program names compare
  // without case.
  for (char c : name) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == "zembd.exe";
#else
  return name == "zembd";
#endif
}

}  // namespace

std::vector<std::string> StatusDirectoriesToSearch() {
  std::vector<std::string> directories = {platform::RuntimeDirectory()};
#ifndef _WIN32
  // An empty or relative value is ignored; only a path starting with '/' is searched.
  if (const char* session = std::getenv("XDG_RUNTIME_DIR"); session != nullptr && session[0] == '/') {
    directories.push_back(session);
  }
  directories.push_back("/run/zemb");
#endif
  directories.push_back(platform::CurrentDirectory());
  return directories;
}

std::optional<std::string> OtherServerHere(const std::vector<std::string>& directories) {
  const std::string here = platform::CurrentDirectory();
  const std::string own_status = platform::AbsolutePath(platform::InDirectory(here, kStatusFileName));
  for (const std::string& path : StatusFileCandidates({}, directories)) {
    std::string text;
    if (!platform::ReadRegularFile(path, text)) continue;
    const std::optional<StatusReport> report = ParseStatusReport(text);
    if (!report || report->pid == platform::ProcessId() || !platform::ProcessExists(report->pid) ||
        !IsServerProgram(platform::ProcessProgramName(report->pid))) {
      continue;
    }
    const std::string absolute = platform::AbsolutePath(path);
    const std::optional<bool> same = platform::ProcessInDirectory(report->pid, here);
    // When the process's directory can be queried, that answer decides. When it cannot, the status
    // file must be this directory's own, so a file found in a runtime directory is skipped.
    if (same ? !*same : absolute != own_status) continue;
    return "*** Outro servidor (zembd " + (report->version.empty() ? "?" : report->version) +
           ", processo " + std::to_string(report->pid) + ", " + absolute +
           ") atende o diret\xF3rio de trabalho " + here + ": este n\xE3o inicia";
  }
  return std::nullopt;
}

}  // namespace zemb
