#ifndef ZEMB_PLATFORM_PRIVATE_DIRECTORY_H_
#define ZEMB_PLATFORM_PRIVATE_DIRECTORY_H_

#include <string>
#include <vector>

#include "zemb/platform/unique_fd.h"

namespace zemb::platform {

// A directory of the server's own (mode 0700, owned by the server's user),
// held open, whose small files are replaced whole: a file is written under
// "<name>.new", flushed, renamed onto "<name>" and the directory flushed, so
// after a crash at any point each name holds either its old or its new
// bytes. Names are plain file names without "/". Failing calls leave the
// reason in LastError(). Thread-safe (every call works on names alone).
class PrivateDirectory {
 public:
  // Opens `path`, creating it first when missing. Fails (kAccessDenied) when it is a
  // link, not a directory, owned by another user, or writable by others.
  static bool Open(const std::string& path, PrivateDirectory& directory);

  bool Replace(const std::string& name, const std::string& bytes) const;
  // A regular file's bytes (never through a link, never blocking).
  bool Read(const std::string& name, std::string& bytes) const;
  bool Remove(const std::string& name) const;
  // Opens the regular file `name` for reading and appending (mode 0600),
  // creating it when missing; `fresh`: a new, empty file (anything under the
  // name is removed first). Invalid on failure.
  UniqueFd OpenAppending(const std::string& name, bool fresh) const;
  // Takes the regular file `name` (mode 0600, created when missing) as an
  // exclusive lock against other writers of the directory, in this process
  // or another, held while the returned file is open. Invalid when it cannot
  // be opened, or when another holds it: then LastError() is kInUse.
  UniqueFd Lock(const std::string& name) const;
  // Renames `from` onto `to`, flushing neither.
  bool Rename(const std::string& from, const std::string& to) const;
  // Flushes the directory's entries.
  bool Sync() const;
  // The names present, "." and ".." left out.
  std::vector<std::string> List() const;

  bool valid() const { return fd_.valid(); }
  const std::string& path() const { return path_; }

 private:
  UniqueFd fd_;
  std::string path_;
};

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_PRIVATE_DIRECTORY_H_
