/*
 * Lists the entries of one directory whose names match a shell-style pattern, without regard to
 * case. The constructor splits the mask at its last slash into a directory, which keeps its slash,
 * and a pattern, then opens the directory; if that fails, the search finds nothing. NextEntry
 * hands out each match with its own kind and never follows a link, and Next keeps only regular
 * files. MatchesMask and EntryKindOf give the same matching and kind lookup for single names.
 */
#include "zemb/platform/directory_search.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <string_view>

namespace zemb::platform {

// Owns the open directory stream and closes it with the search.
struct DirectorySearch::Listing {
  explicit Listing(DIR* opened) : dir(opened) {}
  ~Listing() { ::closedir(dir); }
  DIR* dir;
};

DirectorySearch::DirectorySearch(const std::string& mask) {
  size_t slash = mask.rfind('/');
  if (slash == std::string::npos) {
    pattern_ = mask;
  } else {
    directory_ = mask.substr(0, slash + 1);
    pattern_ = mask.substr(slash + 1);
  }
  // An empty directory means the current one.
  if (DIR* dir = ::opendir(directory_.empty() ? "." : directory_.c_str())) {
    listing_ = std::make_unique<Listing>(dir);
  }
}

DirectorySearch::~DirectorySearch() = default;

namespace {

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  if (S_ISFIFO(mode)) return EntryKind::kFifo;
  if (S_ISSOCK(mode)) return EntryKind::kSocket;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return EntryKind::kDevice;
  return EntryKind::kOther;
}

EntryKind KindOfType(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::kRegular;
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_LNK:
      return EntryKind::kLink;
    case DT_FIFO:
      return EntryKind::kFifo;
    case DT_SOCK:
      return EntryKind::kSocket;
    case DT_CHR:
    case DT_BLK:
      return EntryKind::kDevice;
    default:
      return EntryKind::kOther;
  }
}

}  // namespace

bool DirectorySearch::NextEntry(std::string& name, EntryKind& kind) {
  if (!listing_) return false;
  // A null from readdir ends the listing, whether at its end or on an error.
  while (dirent* entry = ::readdir(listing_->dir)) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    if (!MatchesMask(entry->d_name, pattern_)) continue;
    // The listing's type is the entry's own; where it gives none, lstat
    // (which neither follows a link nor opens anything) tells.
    kind = KindOfType(entry->d_type);
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      const std::string path = directory_ + entry->d_name;
      if (::lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
      kind = KindOfMode(st.st_mode);
    }
    name = entry->d_name;
    return true;
  }
  return false;
}

bool EntryKindOf(const std::string& path, EntryKind& kind) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  kind = KindOfMode(st.st_mode);
  return true;
}

bool DirectorySearch::Next(std::string& name) {
  EntryKind kind = EntryKind::kOther;
  // Entries that are directories, links or anything else are passed over.
  while (NextEntry(name, kind)) {
    if (kind == EntryKind::kRegular) return true;
  }
  return false;
}

bool MatchesMask(const std::string& name, const std::string& pattern) {
  // FNM_CASEFOLD lets "*.ENV" match "a.env". FNM_PERIOD keeps wildcards off a leading dot, so
  // ".ENV" does not match "*.ENV". FNM_NOESCAPE takes a backslash as an ordinary character.
  return ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD | FNM_NOESCAPE) == 0;
}

}  // namespace zemb::platform
