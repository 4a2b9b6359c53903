// Loaded with LD_PRELOAD into a program under test: fails chosen calls on
// files with EIO, as a failing disk would.
//
// ZEMB_FAULTS="KINDS:PATTERN[:COUNT][;KINDS:PATTERN[:COUNT]...]" names the
// calls: KINDS among open, read, write, fsync, fdatasync, syncfs, rename
// ('|' between them), PATTERN a shell pattern (fnmatch) on the path (an open
// descriptor's path; a rename's destination), COUNT the most calls it fails
// (none or 0: every one). A flush that fails drops what it was to flush, as
// Linux may drop the dirty pages of a failed writeback: the file's bytes
// become zeros.
// ZEMB_FAULT_SWITCH=FILE: the faults hold only while FILE exists.
// ZEMB_FAULT_LOG=FILE: a line "<kind> <path>" per failed call.
//
// Reads through stdio are failed at fgets/fread (the C library's own reads
// cannot be wrapped), with the stream's error flag set.
//
// Linux (glibc) only.

#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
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

#include "testing/preload_calls.h"

namespace {

using zemb::testing::preload::AbsolutePath;
using zemb::testing::preload::FdPath;
using zemb::testing::preload::Split;

struct Fault {
  std::vector<std::string> kinds;
  std::string pattern;
  long count = 0;  // 0: no limit
  long failed = 0;
};

struct Faults {
  std::vector<Fault> faults;
  std::string switch_file;
  std::string log;
};

Faults* faults = nullptr;
std::atomic<bool> ready{false};

std::mutex& Mutex() {
  static std::mutex mutex;
  return mutex;
}

__attribute__((constructor)) void Start() {
  const char* spec = ::getenv("ZEMB_FAULTS");
  if (spec == nullptr || *spec == '\0') return;
  auto made = std::make_unique<Faults>();
  for (const std::string& part : Split(spec, ';')) {
    std::vector<std::string> fields = Split(part, ':');
    if (fields.size() < 2) continue;
    Fault fault;
    fault.kinds = Split(fields[0], '|');
    fault.pattern = fields[1];
    if (fields.size() >= 3) fault.count = std::atol(fields[2].c_str());
    made->faults.push_back(std::move(fault));
  }
  if (const char* file = ::getenv("ZEMB_FAULT_SWITCH")) made->switch_file = file;
  if (const char* file = ::getenv("ZEMB_FAULT_LOG")) made->log = file;
  // Not for the programs this one starts.
  ::unsetenv("ZEMB_FAULTS");
  ::unsetenv("LD_PRELOAD");
  faults = made.release();  // lives as long as the process
  ready.store(true, std::memory_order_release);
}

bool Wanted(const char* kind) {
  if (!ready.load(std::memory_order_acquire)) return false;
  for (const Fault& fault : faults->faults) {
    for (const std::string& wanted : fault.kinds) {
      if (wanted == kind) return true;
    }
  }
  return false;
}

// Whether the call `kind` on `path` fails now (counted when it does).
bool Fails(const char* kind, const std::string& path) {
  if (path.empty()) return false;
  std::lock_guard<std::mutex> guard(Mutex());
  if (!faults->switch_file.empty() && ::access(faults->switch_file.c_str(), F_OK) != 0) {
    return false;
  }
  for (Fault& fault : faults->faults) {
    bool kind_matches = false;
    for (const std::string& wanted : fault.kinds) kind_matches |= wanted == kind;
    if (!kind_matches || ::fnmatch(fault.pattern.c_str(), path.c_str(), 0) != 0) continue;
    if (fault.count > 0 && fault.failed >= fault.count) continue;
    ++fault.failed;
    if (!faults->log.empty()) {
      if (FILE* file = std::fopen(faults->log.c_str(), "ae")) {
        std::fprintf(file, "%s %s\n", kind, path.c_str());
        std::fclose(file);
      }
    }
    return true;
  }
  return false;
}

bool FailsFd(const char* kind, int fd) { return Wanted(kind) && Fails(kind, FdPath(fd)); }

int OpenAt(int dir_fd, const char* path, int flags, mode_t mode) {
  ZEMB_REAL(openat, int (*)(int, const char*, int, ...));
  if (Wanted("open") && Fails("open", AbsolutePath(dir_fd, path))) {
    errno = EIO;
    return -1;
  }
  return real(dir_fd, path, flags, mode);
}

bool TakesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// What a failed writeback leaves of a regular file: zeros where its bytes were.
void DropBytes(int fd) {
  ZEMB_REAL(pwrite, ssize_t(*)(int, const void*, size_t, off_t));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return;
  const std::string zeros(static_cast<size_t>(st.st_size), '\0');
  // The descriptor may be read-only: write through one of our own.
  const int writer = ::open(FdPath(fd).c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (writer < 0) return;
  (void)real(writer, zeros.data(), zeros.size(), 0);
  ::close(writer);
}

int Flush(const char* kind, int fd, int (*real)(int)) {
  if (FailsFd(kind, fd)) {
    DropBytes(fd);
    errno = EIO;
    return -1;
  }
  return real(fd);
}

// Marks a stdio stream as failed, as a failed read of the C library would.
void FailStream(FILE* stream) {
  stream->_flags |= 0x0020;  // glibc's _IO_ERR_SEEN
  errno = EIO;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (TakesMode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenAt(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (TakesMode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenAt(AT_FDCWD, path, flags, mode);
}

int openat(int dir_fd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (TakesMode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenAt(dir_fd, path, flags, mode);
}

int openat64(int dir_fd, const char* path, int flags, ...) {
  mode_t mode = 0;
  if (TakesMode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return OpenAt(dir_fd, path, flags, mode);
}

int __open_2(const char* path, int flags) { return OpenAt(AT_FDCWD, path, flags, 0); }
int __open64_2(const char* path, int flags) { return OpenAt(AT_FDCWD, path, flags, 0); }
int __openat_2(int dir_fd, const char* path, int flags) { return OpenAt(dir_fd, path, flags, 0); }
int __openat64_2(int dir_fd, const char* path, int flags) { return OpenAt(dir_fd, path, flags, 0); }

ssize_t read(int fd, void* data, size_t size) {
  ZEMB_REAL(read, ssize_t(*)(int, void*, size_t));
  if (FailsFd("read", fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, data, size);
}

ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  ZEMB_REAL(pread, ssize_t(*)(int, void*, size_t, off_t));
  if (FailsFd("read", fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, data, size, offset);
}

ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
  return pread(fd, data, size, offset);
}

char* fgets(char* line, int size, FILE* stream) {
  ZEMB_REAL(fgets, char* (*)(char*, int, FILE*));
  if (FailsFd("read", ::fileno(stream))) {
    FailStream(stream);
    return nullptr;
  }
  return real(line, size, stream);
}

size_t fread(void* data, size_t size, size_t count, FILE* stream) {
  ZEMB_REAL(fread, size_t(*)(void*, size_t, size_t, FILE*));
  if (FailsFd("read", ::fileno(stream))) {
    FailStream(stream);
    return 0;
  }
  return real(data, size, count, stream);
}

ssize_t write(int fd, const void* data, size_t size) {
  ZEMB_REAL(write, ssize_t(*)(int, const void*, size_t));
  if (FailsFd("write", fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  ZEMB_REAL(pwrite, ssize_t(*)(int, const void*, size_t, off_t));
  if (FailsFd("write", fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  return pwrite(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* vectors, int count) {
  ZEMB_REAL(writev, ssize_t(*)(int, const struct iovec*, int));
  if (FailsFd("write", fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd, vectors, count);
}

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
  if (FailsFd("syncfs", fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  ZEMB_REAL(renameat2, int (*)(int, const char*, int, const char*, unsigned));
  if (Wanted("rename") && Fails("rename", AbsolutePath(to_dir, to))) {
    errno = EIO;
    return -1;
  }
  return real(from_dir, from, to_dir, to, flags);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  return renameat2(from_dir, from, to_dir, to, 0);
}

int rename(const char* from, const char* to) { return renameat2(AT_FDCWD, from, AT_FDCWD, to, 0); }

}  // extern "C"
