#ifndef ZEMB_PLATFORM_SINGLE_INSTANCE_H_
#define ZEMB_PLATFORM_SINGLE_INSTANCE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zemb/platform/native_handle.h"

namespace zemb::platform {

// A lock that lets only one server process (with or without a window) run at
// a time. Linux: per user, an exclusive flock on "zemb.lock" in
// $XDG_RUNTIME_DIR, or on "/tmp/zemb-<uid>.lock" without one, and per working
// directory, an exclusive flock on "zemb.lock" there, whoever runs the
// server. Windows: per working directory, "zemb.lock" there held open
// without sharing writes. The system drops the lock when the process dies,
// so a crashed server never blocks the next start.
class SingleInstanceLock {
 public:
  // The lock, or nullptr when another process holds it or the lock file
  // cannot be opened (a symlink in its place is refused). The holder writes
  // its process id into the file. With `refusal`, says why there is no lock
  // ("another server holds the lock <path> (process <pid>)", ...).
  static std::unique_ptr<SingleInstanceLock> Acquire(std::string* refusal = nullptr);
  // Same, with "zemb.lock" in `directory` alone (Linux: as the per-user lock).
  static std::unique_ptr<SingleInstanceLock> Acquire(const std::string& directory,
                                                     std::string* refusal = nullptr);

#ifndef _WIN32
  // The per-user lock of Acquire() alone: one program per user session.
  static std::unique_ptr<SingleInstanceLock> AcquireUser(std::string* refusal = nullptr);
#endif

  // Whether another process holds the lock file `path`, asked without
  // taking the lock or writing anything, so that a server starting at that
  // moment never finds it taken: the holder's process id (0 when it wrote
  // none), or nothing when nobody holds it. Linux: the kernel's table of
  // locks (/proc/locks); without it, the id in the file of a process that
  // exists. Windows: the id in the file of a process that runs zembd.exe or
  // zemb.exe (looked up in the process list, not opened); without an id, or
  // with this process's own, the file open for writing by some process.
  static std::optional<int64_t> Holder(const std::string& path);

  // The path of the per-user lock Acquire() takes (Windows: the working
  // directory's).
  static std::string DefaultPath();
  // The working directory's lock file, by its absolute path.
  static std::string WorkingDirectoryPath();

  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  const std::string& path() const { return path_; }

 private:
  struct Key {};

 public:
  SingleInstanceLock(Key, NativeFile fd, std::string path) : fd_(fd), path_(std::move(path)) {}

 private:
  static std::unique_ptr<SingleInstanceLock> AcquirePath(const std::string& path,
                                                         std::string* refusal);

  NativeFile fd_;
  std::string path_;
  // Linux: the working directory's lock, held beside the per-user one.
  std::unique_ptr<SingleInstanceLock> working_directory_;
};

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_SINGLE_INSTANCE_H_
