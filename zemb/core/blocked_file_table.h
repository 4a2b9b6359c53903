#ifndef ZEMB_CORE_BLOCKED_FILE_TABLE_H_
#define ZEMB_CORE_BLOCKED_FILE_TABLE_H_

#include <cstdint>
#include <string>

namespace zemb {

// Input files whose claiming renaming failed (their writer still holds them
// open), retried on later passes of the input scan within fixed limits.
// Used by the server thread alone; not thread-safe.
class BlockedFileTable {
 public:
  static constexpr int kCapacity = 10;

  struct Entry {
    std::string name;       // empty: free entry
    uint32_t last_try = 0;  // tick count of the latest try
    int tries = 0;          // tries after the first failure
  };

  // Index of the entry named `name` (exact, case-sensitive), or -1.
  int Find(const std::string& name) const;

  // Puts `name` into the first free entry. REQUIRES: !full().
  int Add(const std::string& name, uint32_t now);

  // Frees entry `index`.
  void Free(int index);

  Entry& entry(int index) { return entries_[index]; }
  int count() const { return count_; }
  bool full() const { return count_ >= kCapacity; }

 private:
  Entry entries_[kCapacity];
  int count_ = 0;
};

}  // namespace zemb

#endif  // ZEMB_CORE_BLOCKED_FILE_TABLE_H_
