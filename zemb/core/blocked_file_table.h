#ifndef ZEMB_CORE_BLOCKED_FILE_TABLE_H_
#define ZEMB_CORE_BLOCKED_FILE_TABLE_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zemb {

// Input files whose claiming renaming failed (their writer still holds them
// open), each retried on later passes of the input scan at its own pace. As
// many entries as files held: an entry goes when its file is claimed, goes
// away, or a whole reading of the directory no longer finds it.
// Used by the server thread alone; not thread-safe.
class BlockedFileTable {
 public:
  struct Entry {
    uint32_t since = 0;     // tick count of the first failure
    uint32_t last_try = 0;  // tick count of the latest try
    int tries = 0;          // tries after the first failure
    bool slow = false;      // past the limit of tries: retried at the slow pace
    bool due_now = false;   // something happened to the file: try it next
    uint64_t seen_in = 0;   // the directory reading that last found it
  };

  // The entry named `name` (exact, case-sensitive), or null.
  Entry* Find(const std::string& name);

  // A new entry for `name`, first failed at tick `now`, found in reading
  // `reading`.
  Entry& Add(const std::string& name, uint32_t now, uint64_t reading);

  // Frees the entry of `name`, if any.
  void Remove(const std::string& name);

  // Marks the entry of `name` (if any) to be tried at the next chance.
  void MakeDue(const std::string& name);

  // Frees every entry not found by directory reading `reading`: its file
  // went without being claimed.
  void DropUnseen(uint64_t reading);

  // The names of every entry (for a walk that may remove some).
  std::vector<std::string> Names() const;

  int count() const { return static_cast<int>(entries_.size()); }

 private:
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace zemb

#endif  // ZEMB_CORE_BLOCKED_FILE_TABLE_H_
