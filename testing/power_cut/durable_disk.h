#ifndef ZEMB_TESTING_POWER_CUT_DURABLE_DISK_H_
#define ZEMB_TESTING_POWER_CUT_DURABLE_DISK_H_

// What a disk would keep after a power cut, for a few directory trees (the
// roots) of a real file system: a file's bytes as they were at its last
// flush (fsync or fdatasync of the file), a directory's entries as they were
// at its last flush (fsync of the directory). That is all every file system
// promises: a flush of the whole file system (syncfs, sync) keeps nothing
// here, as on a network or FUSE share. Nothing else survives a cut: bytes
// and names never flushed are gone. Stricter than ext4, which may keep an
// unflushed rename.
//
// The record lives in a state directory outside the roots, written by the
// process under test (through the preloaded library) and by the test itself
// (as the point of sale, which flushes what it sends), one at a time under
// the state directory's lock. Its layout:
//   roots           "<path>\t<key>\t<mode>" per root
//   dirs/<key>      "<d|f>\t<key>\t<mode>\t<name>" per entry of a directory
//   files/<key>     a file's durable bytes (none: the file is empty)
//   cut             written when the process stops at its cut point
// A key names one file for its whole life: inode number and birth time,
// since an inode number alone comes back for a later file.
//
// Linux only (statx, /proc/self/fd).

#include <string>
#include <vector>

namespace zemb::power_cut {

class DurableDisk {
 public:
  explicit DurableDisk(std::string state_dir);

  // Everything under `roots` (absolute directory paths) made durable as it
  // stands now: the starting point of a run. Empties the record first.
  bool Baseline(const std::vector<std::string>& roots);

  // A file's bytes made durable (the open descriptor `fd`: the flush of an
  // open file).
  bool FlushFile(int fd);
  // A directory's entries made durable.
  bool FlushDirectory(int fd);
  // Whole roots made durable: every directory's entries and file's bytes.
  bool FlushAll();

  // Rebuilds every root from the record: what a restart after the power
  // cut finds. A file still there keeps its inode (and device), as on a
  // real disk; its bytes become the durable ones. Runs in the test once
  // the process is dead.
  bool Rebuild(std::string* error) const;

  // The roots of the record (read from its "roots" file).
  std::vector<std::string> Roots() const;

  const std::string& state_dir() const { return state_dir_; }

 private:
  bool FlushTree(const std::string& path);

  std::string state_dir_;
};

// The state directory's lock, held by one writer of the record at a time.
class StateLock {
 public:
  // Waits for the lock; `seconds` < 0: as long as it takes.
  StateLock(const std::string& state_dir, double seconds = -1);
  ~StateLock();
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// True when `path` is `root` or lies under it.
bool IsUnder(const std::string& path, const std::string& root);

}  // namespace zemb::power_cut

#endif  // ZEMB_TESTING_POWER_CUT_DURABLE_DISK_H_
