#include "zemb/core/blocked_file_table.h"

namespace zemb {

int BlockedFileTable::Find(const std::string& name) const {
  if (name.empty()) return -1;
  for (int i = 0; i < kCapacity; ++i) {
    if (entries_[i].name == name) return i;
  }
  return -1;
}

int BlockedFileTable::Add(const std::string& name, uint32_t now) {
  for (int i = 0; i < kCapacity; ++i) {
    if (entries_[i].name.empty()) {
      entries_[i] = Entry{name, now, 0};
      ++count_;
      return i;
    }
  }
  return -1;
}

void BlockedFileTable::Free(int index) {
  if (index < 0 || index >= kCapacity || entries_[index].name.empty()) return;
  entries_[index] = Entry{};
  --count_;
}

}  // namespace zemb
