#include "zemb/platform/directory_search.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

namespace zemb::platform {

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
  if (DIR* dir = ::opendir(directory_.empty() ? "." : directory_.c_str())) {
    listing_ = std::make_unique<Listing>(dir);
  }
}

DirectorySearch::~DirectorySearch() = default;

bool DirectorySearch::Next(std::string& name) {
  if (!listing_) return false;
  while (dirent* entry = ::readdir(listing_->dir)) {
    if (!MatchesMask(entry->d_name, pattern_)) continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st;
      std::string path = directory_ + entry->d_name;
      regular = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    name = entry->d_name;
    return true;
  }
  return false;
}

bool MatchesMask(const std::string& name, const std::string& pattern) {
  return ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD | FNM_NOESCAPE) == 0;
}

}  // namespace zemb::platform
