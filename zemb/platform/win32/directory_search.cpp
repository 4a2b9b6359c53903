#include "zemb/platform/directory_search.h"

#include <windows.h>

#include "zemb/platform/files.h"
#include "zemb/platform/win32/wide.h"

namespace zemb::platform {

struct DirectorySearch::Listing {
  ~Listing() {
    if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
  }
  HANDLE find = INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAW entry{};
  bool pending = false;  // `entry` holds a name not yet looked at
};

DirectorySearch::DirectorySearch(const std::string& mask) {
  size_t separator = mask.find_last_of("\\/");
  if (separator == std::string::npos) {
    pattern_ = mask;
  } else {
    directory_ = mask.substr(0, separator + 1);
    pattern_ = mask.substr(separator + 1);
  }
  // Every name, matched here: the system's own matching also looks at the
  // short 8.3 names ("*.ENV" would find "x.ENVX").
  auto listing = std::make_unique<Listing>();
  listing->find = ::FindFirstFileExW(win32::Widen(directory_ + "*").c_str(), FindExInfoBasic,
                                     &listing->entry, FindExSearchNameMatch, nullptr, 0);
  if (listing->find != INVALID_HANDLE_VALUE) {
    listing->pending = true;
    listing_ = std::move(listing);
  }
}

DirectorySearch::~DirectorySearch() = default;

bool DirectorySearch::Next(std::string& name) {
  if (!listing_) return false;
  for (;;) {
    if (!listing_->pending && !::FindNextFileW(listing_->find, &listing_->entry)) return false;
    listing_->pending = false;
    const DWORD attributes = listing_->entry.dwFileAttributes;
    // Regular files only: no directory, no link or other reparse point.
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                      FILE_ATTRIBUTE_DEVICE)) {
      continue;
    }
    std::string found;
    if (!win32::Narrow(listing_->entry.cFileName, found)) continue;  // no 8-bit name
    if (!MatchesMask(found, pattern_)) continue;
    name = found;
    return true;
  }
}

namespace {

char Fold(char c) {
  const unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : c;
}

bool Match(const char* name, const char* pattern) {
  for (; *pattern != '\0'; ++pattern) {
    if (*pattern == '*') {
      for (const char* rest = name;; ++rest) {
        if (Match(rest, pattern + 1)) return true;
        if (*rest == '\0') return false;
      }
    }
    if (*name == '\0') return false;
    if (*pattern != '?' && Fold(*pattern) != Fold(*name)) return false;
    ++name;
  }
  return *name == '\0';
}

}  // namespace

// As on Linux: "*" and "?" without regard to (ASCII) case; a leading "."
// is matched only by a "." in the pattern. Brackets are plain characters,
// as in the system's own masks.
bool MatchesMask(const std::string& name, const std::string& pattern) {
  if (!name.empty() && name[0] == '.' && (pattern.empty() || pattern[0] != '.')) return false;
  return Match(name.c_str(), pattern.c_str());
}

}  // namespace zemb::platform
