/*
 * Keeps, per input file name, the retry state of a file whose claim failed, in a hash map keyed by
 * exact name. Add resets any previous entry. DropUnseen removes entries whose last directory
 * reading differs from the given one, so each scan must stamp every still-present file with the
 * same reading number before calling it.
 */
#include "zemb/core/blocked_file_table.h"

namespace zemb {

BlockedFileTable::Entry* BlockedFileTable::Find(const std::string& name) {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

BlockedFileTable::Entry& BlockedFileTable::Add(const std::string& name, uint32_t now,
                                               uint64_t reading) {
  // operator[] creates the entry or reuses an existing one. Assigning a fresh Entry then clears
  // tries, slow and due_now from any earlier failure.
  Entry& entry = entries_[name];
  entry = Entry{};
  entry.since = now;
  entry.last_try = now;
  entry.seen_in = reading;
  return entry;
}

void BlockedFileTable::Remove(const std::string& name) { entries_.erase(name); }

void BlockedFileTable::MakeDue(const std::string& name) {
  if (Entry* entry = Find(name)) entry->due_now = true;
}

std::vector<std::string> BlockedFileTable::Names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  // Names come out in the map's unspecified order. Because they are a copy, the caller may remove
  // entries while walking them.
  for (const auto& item : entries_) names.push_back(item.first);
  return names;
}

void BlockedFileTable::DropUnseen(uint64_t reading) {
  // An entry Add'd with a different reading number and not updated since is dropped, which
  // includes all entries when `reading` is new.
  std::erase_if(entries_, [reading](const auto& item) { return item.second.seen_in != reading; });
}

}  // namespace zemb
