#ifndef ZEMB_PLATFORM_DIRECTORY_SEARCH_H_
#define ZEMB_PLATFORM_DIRECTORY_SEARCH_H_

#include <memory>
#include <string>

namespace zemb::platform {

// What a directory entry is, as itself: a link is never followed.
enum class EntryKind {
  kRegular,
  kDirectory,
  kLink,  // a symbolic link (on Windows a link or junction)
  kFifo,
  kSocket,
  kDevice,  // a character or block device
  kOther,   // any other kind (on Windows another reparse point)
};

// A search of one directory for regular files whose names match a mask such
// as "dir/*.ENV" ("dir\\*.ENV" on Windows; "*" and "?" wildcards, matched without regard to case,
// as on a case-insensitive file system). The directory is closed when the search object goes away.
// Not thread-safe; one search per thread.
class DirectorySearch {
 public:
  explicit DirectorySearch(const std::string& mask);
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  // The next matching file name (without its directory); false at the end or
  // when the directory cannot be read.
  bool Next(std::string& name);

  // The next entry whose name matches, of any kind: its name and what it is,
  // told by the listing itself or by a look at the name that follows no
  // link and opens nothing (so a FIFO or a device never blocks the caller).
  bool NextEntry(std::string& name, EntryKind& kind);

  const std::string& directory() const { return directory_; }
  // Whether the directory could be opened (a search of a missing or
  // unreadable directory finds nothing).
  bool opened() const { return listing_ != nullptr; }

 private:
  struct Listing;  // the system's open directory listing

  std::string directory_;  // as given, possibly empty, with its trailing separator
  std::string pattern_;
  std::unique_ptr<Listing> listing_;
};

// What the entry at `path` is, as itself (a link is not followed, nothing
// is opened). False when there is no such entry.
bool EntryKindOf(const std::string& path, EntryKind& kind);

// Whether `name` matches `pattern` ("*" and "?"), ignoring case.
bool MatchesMask(const std::string& name, const std::string& pattern);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_DIRECTORY_SEARCH_H_
