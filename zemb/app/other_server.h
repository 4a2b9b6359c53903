#ifndef ZEMB_APP_OTHER_SERVER_H_
#define ZEMB_APP_OTHER_SERVER_H_

#include <optional>
#include <string>
#include <vector>

namespace zemb {

// Where a server of this or an earlier version may keep its status file:
// this process's runtime directory, the session's ($XDG_RUNTIME_DIR) and
// the service's (/run/zemb) on Linux, and the working directory.
std::vector<std::string> StatusDirectoriesToSearch();

// A live server serving the working directory, found by its status file in
// one of `directories`: the file names a process other than this one that
// runs a program named zembd and works in this directory (or, when that
// cannot be told, whose status file is in this directory, where a server
// without a runtime directory keeps it). Earlier versions take no lock of
// the working directory, and one started with another runtime directory
// takes another lock of its session. The refusal line for the log (Windows-
// 1252), or nothing.
std::optional<std::string> OtherServerHere(const std::vector<std::string>& directories);

}  // namespace zemb

#endif  // ZEMB_APP_OTHER_SERVER_H_
