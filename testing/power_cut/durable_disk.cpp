/*
 * Keeps a record of what would survive a power cut: each flush copies a file's current bytes, or a
 * directory's current entry listing, into the state directory under a key built from inode number
 * and birth time. Baseline empties the record, writes each root's key and mode to the roots file,
 * then flushes every tree. FlushFile and FlushDirectory flush one open descriptor, and FlushAll
 * walks every root through FlushTree. Every record file is written under a ".new" name and then
 * renamed into place. Rebuild moves the files still under the roots aside into held/, named by
 * key, then empties each root and refills it from the listings alone, linking held files back so
 * that a surviving file keeps its inode.
 */
#include "testing/power_cut/durable_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

namespace zemb::power_cut {
namespace {

// One directory entry, both as listed from disk and as stored in a dirs/ record: type, key,
// permission bits and name.
struct Entry {
  char type;  // 'd' or 'f'
  std::string key;
  unsigned mode;
  std::string name;
};

// Describes `name` relative to `dir_fd` without following a final symlink; with AT_EMPTY_PATH and
// "" it describes `dir_fd` itself. The key is the inode, the birth seconds and the nanoseconds in
// hex: inode 0x1a2, 0x65 s and 0x10 ns give "1a2-65.10".
bool KeyOf(int dir_fd, const char* name, int flags, std::string& key, unsigned& mode, char& type) {
  struct statx st;
  if (::statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME | STATX_TYPE,
              &st) != 0) {
    return false;
  }
  if (S_ISREG(st.stx_mode)) {
    type = 'f';
  } else if (S_ISDIR(st.stx_mode)) {
    type = 'd';
  } else {
    type = '?';
  }
  // Keeps only the permission, setuid, setgid and sticky bits; the kind of file is carried by
  // `type`.
  mode = st.stx_mode & 07777u;
  char text[64];
  std::snprintf(text, sizeof text, "%llx-%llx.%x", static_cast<unsigned long long>(st.stx_ino),
                static_cast<unsigned long long>(st.stx_btime.tv_sec), st.stx_btime.tv_nsec);
  key = text;
  return true;
}

// Reads to end of file and retries on EINTR; on any other error it returns false, and `bytes`
// holds whatever was read so far.
bool ReadAll(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

// O_NOFOLLOW makes a path whose last part is a symlink fail to open rather than read the link's
// target.
bool ReadPath(const std::string& path, std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok = ReadAll(fd, bytes);
  ::close(fd);
  return ok;
}

// Written under a fresh name and renamed: the record is never half there.
bool WritePath(const std::string& path, const std::string& bytes, unsigned mode = 0600) {
  // The temporary name sits beside the target, so the rename stays within one directory and
  // replaces the old record in one step.
  const std::string fresh = path + ".new";
  int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const char* at = bytes.data();
  size_t left = bytes.size();
  bool ok = true;
  while (left > 0) {
    ssize_t put = ::write(fd, at, left);
    if (put < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, so the loop cannot spin forever.
    if (put <= 0) {
      ok = false;
      break;
    }
    at += put;
    left -= static_cast<size_t>(put);
  }
  // The result of close counts as well; the rename happens only when every write and the close
  // succeeded, otherwise the old record stays in place.
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(fresh.c_str(), path.c_str()) == 0;
}

std::vector<Entry> ListDirectory(int dir_fd) {
  std::vector<Entry> entries;
  // A second descriptor is opened because closedir closes the descriptor fdopendir took, and the
  // caller's `dir_fd` must stay open.
  int copy = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return entries;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return entries;
  }
  while (dirent* item = ::readdir(dir)) {
    Entry entry;
    entry.name = item->d_name;
    if (entry.name == "." || entry.name == "..") continue;
    // An entry that vanishes between readdir and statx is skipped.
    if (!KeyOf(::dirfd(dir), item->d_name, 0, entry.key, entry.mode, entry.type)) continue;
    if (entry.type == '?') continue;  // links, FIFOs: not modelled
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

// One line per entry, "type TAB key TAB octal mode TAB name": a file x with key "1a2-65.10" and
// mode 0644 gives "f\t1a2-65.10\t644\tx".
std::string Listing(const std::vector<Entry>& entries) {
  std::string text;
  for (const Entry& entry : entries) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%o", entry.mode);
    text += std::string(1, entry.type) + "\t" + entry.key + "\t" + mode + "\t" + entry.name + "\n";
  }
  return text;
}

// Reads back the Listing format. A line with fewer than three tabs, or whose first field is not a
// single character, is dropped; the name is everything after the third tab.
std::vector<Entry> ParseListing(const std::string& text) {
  std::vector<Entry> entries;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t a = line.find('\t');
    size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    size_t c = b == std::string::npos ? b : line.find('\t', b + 1);
    if (c == std::string::npos || a != 1) continue;
    entries.push_back({line[0], line.substr(a + 1, b - a - 1),
                       static_cast<unsigned>(std::strtoul(line.c_str() + b + 1, nullptr, 8)),
                       line.substr(c + 1)});
  }
  return entries;
}

// Empties `path` depth first without removing `path` itself. The names are gathered before any
// removal so that readdir never sees a changing directory. A subdirectory is given mode 0700
// first, so a read-only mode from a rebuilt tree cannot block its removal. A failure does not stop
// the walk; it only makes the result false.
bool RemoveContents(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  std::vector<std::pair<std::string, bool>> names;
  while (dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    names.emplace_back(name, S_ISDIR(st.st_mode));
  }
  ::closedir(dir);
  bool ok = true;
  for (const auto& [name, is_dir] : names) {
    const std::string full = path + "/" + name;
    if (is_dir) {
      ::chmod(full.c_str(), 0700);
      ok = RemoveContents(full) && ::rmdir(full.c_str()) == 0 && ok;
    } else {
      ok = ::unlink(full.c_str()) == 0 && ok;
    }
  }
  return ok;
}

}  // namespace

// A prefix test at a path boundary: "/a/b" and "/a" are under "/a", but "/ab" is not.
bool IsUnder(const std::string& path, const std::string& root) {
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// Creates the lock file if it is missing. A negative `seconds` blocks in flock and retries only on
// EINTR. Otherwise it polls without blocking every 5 ms until the deadline. held_ stays false on
// any failure.
StateLock::StateLock(const std::string& state_dir, double seconds) {
  fd_ = ::open((state_dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  if (seconds < 0) {
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) return;
    }
    held_ = true;
    return;
  }
  // The do-while tries the lock once even when `seconds` is 0.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
}

StateLock::~StateLock() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

DurableDisk::DurableDisk(std::string state_dir) : state_dir_(std::move(state_dir)) {}

// The old dirs/, files/ and cut are removed first, so a run never inherits a previous run's
// record.
bool DurableDisk::Baseline(const std::vector<std::string>& roots) {
  RemoveContents(state_dir_ + "/dirs");
  RemoveContents(state_dir_ + "/files");
  ::unlink((state_dir_ + "/cut").c_str());
  ::mkdir((state_dir_ + "/dirs").c_str(), 0700);
  ::mkdir((state_dir_ + "/files").c_str(), 0700);
  std::string text;
  for (const std::string& root : roots) {
    std::string key;
    unsigned mode = 0;
    char type = 0;
    // Each root must be an existing directory, with symlinks not followed; otherwise it fails
    // before the roots file is written.
    if (!KeyOf(AT_FDCWD, root.c_str(), 0, key, mode, type) || type != 'd') return false;
    char octal[16];
    std::snprintf(octal, sizeof octal, "%o", mode);
    text += root + "\t" + key + "\t" + octal + "\n";
  }
  // The roots file is written before the flush because FlushAll reads the list back through
  // Roots().
  if (!WritePath(state_dir_ + "/roots", text)) return false;
  return FlushAll();
}

std::vector<std::string> DurableDisk::Roots() const {
  std::vector<std::string> roots;
  std::string text;
  // A missing roots file gives an empty list, so FlushAll then flushes nothing and returns true.
  if (!ReadPath(state_dir_ + "/roots", text)) return roots;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t tab = line.find('\t');
    if (tab != std::string::npos) roots.push_back(line.substr(0, tab));
  }
  return roots;
}

bool DurableDisk::FlushFile(int fd) {
  std::string key;
  unsigned mode = 0;
  char type = 0;
  // Stats the descriptor itself, so the key is the open file's own even after it is renamed or
  // unlinked.
  if (!KeyOf(fd, "", AT_EMPTY_PATH, key, mode, type) || type != 'f') return false;
  // A second descriptor of the same file for reading: `fd` may be write-only.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // Opening through /proc creates a new open file with its own offset at 0, so the read takes the
  // whole file and leaves the offset of `fd` untouched.
  int reader = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (reader < 0) return false;
  std::string bytes;
  bool ok = ReadAll(reader, bytes);
  ::close(reader);
  // The whole current content replaces the record, so the durable bytes are exactly those present
  // at this flush.
  return ok && WritePath(state_dir_ + "/files/" + key, bytes);
}

bool DurableDisk::FlushDirectory(int fd) {
  std::string key;
  unsigned mode = 0;
  char type = 0;
  if (!KeyOf(fd, "", AT_EMPTY_PATH, key, mode, type) || type != 'd') return false;
  // Replaces any earlier listing stored under this directory's key with its present entries, each
  // carrying its own key.
  return WritePath(state_dir_ + "/dirs/" + key, Listing(ListDirectory(fd)));
}

bool DurableDisk::FlushTree(const std::string& path) {
  // O_NOFOLLOW keeps the walk from entering a symlinked root or subdirectory.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok = FlushDirectory(fd);
  for (const Entry& entry : ListDirectory(fd)) {
    const std::string child = path + "/" + entry.name;
    if (entry.type == 'd') {
      // A failing subtree does not stop the walk; `ok` only remembers that something failed.
      ok = FlushTree(child) && ok;
    } else {
      int file = ::openat(fd, entry.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (file < 0) continue;  // gone meanwhile
      ok = FlushFile(file) && ok;
      ::close(file);
    }
  }
  ::close(fd);
  return ok;
}

bool DurableDisk::FlushAll() {
  bool ok = true;
  for (const std::string& root : Roots()) ok = FlushTree(root) && ok;
  return ok;
}

namespace {

// Moves every file under `path` into `held`, named by its key: the rebuilt
// tree gives them back their durable names, so that a file keeps its inode
// number as it would on a real disk.
void HoldFiles(const std::string& path, const std::string& held) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  // This runs for each root before any root is emptied, so RemoveContents later finds no regular
  // files left to unlink.
  for (const Entry& entry : ListDirectory(fd)) {
    const std::string child = path + "/" + entry.name;
    if (entry.type == 'd') {
      HoldFiles(child, held);
    } else {
      ::rename(child.c_str(), (held + "/" + entry.key).c_str());
    }
  }
  ::close(fd);
}

// Recreates, under `path`, the entries recorded for directory `key`, depth first. A directory is
// made with mode 0700 so that it can be filled, and gets its recorded mode only after its
// contents. A file is linked back from held/ when possible, then truncated and written with its
// durable bytes.
bool Populate(const std::string& state_dir, const std::string& path, const std::string& key,
              std::string* error) {
  std::string text;
  // A missing listing means the directory was never flushed, so it comes back empty.
  ReadPath(state_dir + "/dirs/" + key, text);  // none: an empty directory
  for (const Entry& entry : ParseListing(text)) {
    const std::string child = path + "/" + entry.name;
    if (entry.type == 'd') {
      if (::mkdir(child.c_str(), 0700) != 0 || !Populate(state_dir, child, entry.key, error) ||
          ::chmod(child.c_str(), entry.mode) != 0) {
        // Only the first error is kept, since a nested Populate may already have stored a more
        // precise one.
        if (error->empty()) *error = "cannot rebuild " + child + ": " + std::strerror(errno);
        return false;
      }
    } else {
      std::string bytes;
      ReadPath(state_dir + "/files/" + entry.key, bytes);  // none: never flushed
      // The same file when it is still there (another name for it, if it
      // has two), else a new one.
      ::link((state_dir + "/held/" + entry.key).c_str(), child.c_str());
      // O_CREAT makes a new file when no held file was linked; O_TRUNC drops any bytes that were
      // never flushed.
      int fd = ::open(child.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
      // A single write call; a short write counts as a failure.
      bool ok =
          fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      // The recorded mode is applied through the open descriptor, and the close must succeed too.
      if (fd >= 0) ok = ::fchmod(fd, entry.mode) == 0 && ::close(fd) == 0 && ok;
      if (!ok) {
        *error = "cannot rebuild " + child + ": " + std::strerror(errno);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// Fails and sets `error` when the record has no roots file.
bool DurableDisk::Rebuild(std::string* error) const {
  std::string text;
  if (!ReadPath(state_dir_ + "/roots", text)) {
    *error = "no roots in " + state_dir_;
    return false;
  }
  const std::string held = state_dir_ + "/held";
  // Clears any held/ left from an earlier rebuild before reusing it.
  RemoveContents(held);
  ::mkdir(held.c_str(), 0700);
  std::vector<std::pair<std::string, std::string>> roots;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t a = line.find('\t');
    size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
    if (b == std::string::npos) continue;
    roots.emplace_back(line.substr(0, a), line.substr(a + 1, b - a - 1));
    // Files are held as each root line is read, before any root is emptied, so a file recorded
    // under another root can still be linked back.
    HoldFiles(roots.back().first, held);
  }
  for (const auto& [root, key] : roots) {
    if (!RemoveContents(root)) {
      *error = "cannot empty " + root;
      return false;
    }
    // On failure `error` has already been set by Populate.
    if (!Populate(state_dir_, root, key, error)) return false;
  }
  // Held files that no listing named are dropped, as unflushed names are after a cut.
  RemoveContents(held);
  return true;
}

}  // namespace zemb::power_cut
