// Loaded with LD_PRELOAD into a program under test: wraps the C library's
// calls on files and keeps, for the directories named in
// ZEMB_POWER_CUT_ROOTS (':' between them), what a disk would keep after a
// power cut (DurableDisk, in ZEMB_POWER_CUT_STATE). Everything under the
// roots is durable when the program starts.
//
// ZEMB_POWER_CUT_AT="KINDS:N:WHEN[:PATTERN]" stops the program at the Nth call
// of one of KINDS ('|' between them: create, write, truncate, rename, unlink,
// mkdir, fsync, fdatasync, syncfs) on a path under the roots that matches the
// shell PATTERN (fnmatch; a rename's destination, an open descriptor's path),
// WHEN "before" or "after" the call (after: and after its flush took
// effect). Calls count only while <state>/arm exists (the test makes it when
// the part of the run it means begins). It writes the cut's description to <state>/cut and stops
// itself with SIGSTOP, holding the record's lock, for the test to kill it.
// ZEMB_POWER_CUT_TRACE=FILE appends a line per wrapped call under the roots.
//
// The system's boot id (/proc/sys/kernel/random/boot_id) is read from
// <state>/boot_id when the test wrote one there: the test names another boot
// after every cut, as the kernel does after a power cut.

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/power_cut/durable_disk.h"
#include "testing/preload_calls.h"

namespace {

using zemb::testing::preload::AbsolutePath;
using zemb::testing::preload::FdPath;
using zemb::testing::preload::Split;

using zemb::power_cut::DurableDisk;
using zemb::power_cut::IsUnder;
using zemb::power_cut::StateLock;

struct Model {
  std::vector<std::string> roots;
  std::unique_ptr<DurableDisk> disk;
  std::vector<std::string> cut_kinds;
  long cut_count = 0;
  bool cut_after = false;
  std::string cut_pattern;
  long seen = 0;
  std::string trace;
  std::string arm;  // calls count once this file exists
};

Model* model = nullptr;  // null: not (yet) modelling; every call passes through
std::atomic<bool> ready{false};

std::recursive_mutex& Mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

bool Modelled(const std::string& path) {
  if (!ready.load(std::memory_order_acquire) || path.empty()) return false;
  for (const std::string& root : model->roots) {
    if (IsUnder(path, root)) return true;
  }
  return false;
}

// One wrapped call under the roots: holds the process's mutex and the
// record's lock from before the call to after its flush.
class Call {
 public:
  Call(const char* kind, std::string path) : lock_(Mutex()), kind_(kind), path_(std::move(path)) {
    if (depth_++ == 0) state_lock_ = std::make_unique<StateLock>(model->disk->state_dir());
    Trace();
    counted_ = Counts();
    if (counted_ && !model->cut_after && model->seen == model->cut_count) Stop("before");
  }
  ~Call() {
    if (counted_ && model->cut_after && model->seen == model->cut_count) Stop("after");
    if (--depth_ == 0) state_lock_.reset();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  bool Counts() {
    bool kind_matches = false;
    for (const std::string& kind : model->cut_kinds) kind_matches |= kind == kind_;
    if (!kind_matches) return false;
    if (!model->cut_pattern.empty() && ::fnmatch(model->cut_pattern.c_str(), path_.c_str(), 0)) {
      return false;
    }
    if (::access(model->arm.c_str(), F_OK) != 0) return false;
    ++model->seen;
    return true;
  }

  void Trace() {
    if (model->trace.empty()) return;
    if (FILE* file = std::fopen(model->trace.c_str(), "ae")) {
      std::fprintf(file, "%s %s\n", kind_, path_.c_str());
      std::fclose(file);
    }
  }

  void Stop(const char* when) {
    const std::string text = std::string(kind_) + " " + when + " " + path_ + "\n";
    const std::string cut = model->disk->state_dir() + "/cut";
    if (FILE* file = std::fopen(cut.c_str(), "we")) {
      std::fputs(text.c_str(), file);
      std::fclose(file);
    }
    for (;;) ::kill(::getpid(), SIGSTOP);  // killed there by the test
  }

  std::lock_guard<std::recursive_mutex> lock_;
  const char* kind_;
  std::string path_;
  bool counted_ = false;
  static thread_local int depth_;
  static std::unique_ptr<StateLock> state_lock_;
};

thread_local int Call::depth_ = 0;
std::unique_ptr<StateLock> Call::state_lock_;

__attribute__((constructor)) void Start() {
  const char* roots = ::getenv("ZEMB_POWER_CUT_ROOTS");
  const char* state = ::getenv("ZEMB_POWER_CUT_STATE");
  if (roots == nullptr || state == nullptr) return;
  auto made = std::make_unique<Model>();
  for (const std::string& root : Split(roots, ':')) {
    char resolved[4096];
    if (!root.empty() && ::realpath(root.c_str(), resolved) != nullptr) {
      made->roots.push_back(resolved);
    }
  }
  made->disk = std::make_unique<DurableDisk>(state);
  made->arm = std::string(state) + "/arm";
  if (const char* at = ::getenv("ZEMB_POWER_CUT_AT"); at != nullptr && *at != '\0') {
    std::vector<std::string> parts = Split(at, ':');
    if (parts.size() >= 3) {
      made->cut_kinds = Split(parts[0], '|');
      made->cut_count = std::atol(parts[1].c_str());
      made->cut_after = parts[2] == "after";
      if (parts.size() >= 4) made->cut_pattern = parts[3];
    }
  }
  if (const char* trace = ::getenv("ZEMB_POWER_CUT_TRACE")) made->trace = trace;
  {
    StateLock lock(state);
    if (!made->disk->Baseline(made->roots)) {
      std::fprintf(stderr, "power cut model: cannot record the roots in %s\n", state);
      std::_Exit(125);
    }
  }
  // Not for the programs this one starts.
  ::unsetenv("ZEMB_POWER_CUT_ROOTS");
  ::unsetenv("ZEMB_POWER_CUT_AT");
  ::unsetenv("LD_PRELOAD");
  model = made.release();
  ready.store(true, std::memory_order_release);
}

bool Creates(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

constexpr char kBootIdPath[] = "/proc/sys/kernel/random/boot_id";

int OpenAt(int dir_fd, const char* path, int flags, mode_t mode) {
  ZEMB_REAL(openat, int (*)(int, const char*, int, ...));
  if (ready.load(std::memory_order_acquire) && path != nullptr &&
      ::strcmp(path, kBootIdPath) == 0) {
    const std::string served = model->disk->state_dir() + "/boot_id";
    if (::access(served.c_str(), R_OK) == 0) return real(AT_FDCWD, served.c_str(), flags, mode);
  }
  if (!Creates(flags)) return real(dir_fd, path, flags, mode);
  const std::string full = AbsolutePath(dir_fd, path);
  if (!Modelled(full)) return real(dir_fd, path, flags, mode);
  Call call("create", full);
  return real(dir_fd, path, flags, mode);
}

std::string ModelledFd(int fd) {
  if (!ready.load(std::memory_order_acquire)) return "";
  std::string path = FdPath(fd);
  return Modelled(path) ? path : "";
}

bool Wanted(const char* kind) {
  if (!ready.load(std::memory_order_acquire)) return false;
  if (!model->trace.empty()) return true;
  for (const std::string& wanted : model->cut_kinds) {
    if (wanted == kind) return true;
  }
  return false;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (Creates(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (Creates(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenAt(AT_FDCWD, path, flags, mode);
}

int openat(int dir_fd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (Creates(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenAt(dir_fd, path, flags, mode);
}

int openat64(int dir_fd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (Creates(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenAt(dir_fd, path, flags, mode);
}

// The fortified forms (never with O_CREAT).
int __open_2(const char* path, int flags) { return OpenAt(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return OpenAt(AT_FDCWD, path, flags, 0); }
int __openat_2(int dir_fd, const char* path, int flags) { return OpenAt(dir_fd, path, flags, 0); }
int __openat64_2(int dir_fd, const char* path, int flags) { return OpenAt(dir_fd, path, flags, 0); }

int creat(const char* path, mode_t mode) {
  return OpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

int mkostemp(char* pattern, int flags) {
  ZEMB_REAL(mkostemp, int (*)(char*, int));
  const std::string full = AbsolutePath(AT_FDCWD, pattern);
  if (!Modelled(full)) return real(pattern, flags);
  Call call("create", full);
  return real(pattern, flags);
}

int mkstemp(char* pattern) { return mkostemp(pattern, 0); }

ssize_t write(int fd, const void* data, size_t size) {
  ZEMB_REAL(write, ssize_t(*)(int, const void*, size_t));
  if (!Wanted("write")) return real(fd, data, size);
  const std::string path = ModelledFd(fd);
  if (path.empty()) return real(fd, data, size);
  Call call("write", path);
  return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  ZEMB_REAL(pwrite, ssize_t(*)(int, const void*, size_t, off_t));
  if (!Wanted("write")) return real(fd, data, size, offset);
  const std::string path = ModelledFd(fd);
  if (path.empty()) return real(fd, data, size, offset);
  Call call("write", path);
  return real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  return pwrite(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* vectors, int count) {
  ZEMB_REAL(writev, ssize_t(*)(int, const struct iovec*, int));
  if (!Wanted("write")) return real(fd, vectors, count);
  const std::string path = ModelledFd(fd);
  if (path.empty()) return real(fd, vectors, count);
  Call call("write", path);
  return real(fd, vectors, count);
}

int ftruncate(int fd, off_t length) {
  ZEMB_REAL(ftruncate, int (*)(int, off_t));
  if (!Wanted("truncate")) return real(fd, length);
  const std::string path = ModelledFd(fd);
  if (path.empty()) return real(fd, length);
  Call call("truncate", path);
  return real(fd, length);
}

int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  ZEMB_REAL(renameat2, int (*)(int, const char*, int, const char*, unsigned));
  const std::string target = AbsolutePath(to_dir, to);
  if (!Modelled(target) && !Modelled(AbsolutePath(from_dir, from))) {
    return real(from_dir, from, to_dir, to, flags);
  }
  Call call("rename", target);
  return real(from_dir, from, to_dir, to, flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  return renameat2(from_dir, from, to_dir, to, 0);
}

int rename(const char* from, const char* to) { return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0); }

int unlinkat(int dir_fd, const char* path, int flags) {
  ZEMB_REAL(unlinkat, int (*)(int, const char*, int));
  const std::string full = AbsolutePath(dir_fd, path);
  if (!Modelled(full)) return real(dir_fd, path, flags);
  Call call("unlink", full);
  return real(dir_fd, path, flags);
}

int unlink(const char* path) { return unlinkat(AT_FDCWD, path, 0); }
int rmdir(const char* path) { return unlinkat(AT_FDCWD, path, AT_REMOVEDIR); }

int mkdirat(int dir_fd, const char* path, mode_t mode) {
  ZEMB_REAL(mkdirat, int (*)(int, const char*, mode_t));
  const std::string full = AbsolutePath(dir_fd, path);
  if (!Modelled(full)) return real(dir_fd, path, mode);
  Call call("mkdir", full);
  return real(dir_fd, path, mode);
}

int mkdir(const char* path, mode_t mode) { return mkdirat(AT_FDCWD, path, mode); }

namespace {

// fsync and fdatasync: the file's bytes, or the directory's entries, made
// durable when the call succeeds.
int Flush(const char* kind, int fd, int (*real)(int)) {
  const std::string path = ModelledFd(fd);
  if (path.empty()) return real(fd);
  Call call(kind, path);
  const int rc = real(fd);
  if (rc == 0) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      model->disk->FlushDirectory(fd);
    } else {
      model->disk->FlushFile(fd);
    }
  }
  return rc;
}

}  // namespace

int fsync(int fd) {
  ZEMB_REAL(fsync, int (*)(int));
  return Flush("fsync", fd, real);
}

int fdatasync(int fd) {
  ZEMB_REAL(fdatasync, int (*)(int));
  return Flush("fdatasync", fd, real);
}

int syncfs(int fd) {
  ZEMB_REAL(syncfs, int (*)(int));
  const std::string path = ModelledFd(fd);
  if (path.empty()) return real(fd);
  // What it covers differs by file system (on a network or FUSE share,
  // nothing): it makes nothing durable here.
  Call call("syncfs", path);
  return real(fd);
}

void sync() {
  ZEMB_REAL(sync, void (*)());
  if (!ready.load(std::memory_order_acquire)) return real();
  Call call("syncfs", "");
  real();
}

}  // extern "C"
