#include "zemb/platform/directory_search.h"

#include <windows.h>

#include <cwchar>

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

namespace {

// What the listing says an entry is. A reparse point is never followed:
// links and junctions are links, other reparse points (cloud placeholders,
// deduplicated files) are left alone as of another kind.
EntryKind KindOf(const WIN32_FIND_DATAW& entry) {
  const DWORD attributes = entry.dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // dwReserved0 holds the reparse tag when the attribute is set.
    return entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                   entry.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT
               ? EntryKind::kLink
               : EntryKind::kOther;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::kDevice;
  return EntryKind::kRegular;
}

}  // namespace

bool DirectorySearch::NextEntry(std::string& name, EntryKind& kind) {
  if (!listing_) return false;
  for (;;) {
    if (!listing_->pending && !::FindNextFileW(listing_->find, &listing_->entry)) return false;
    listing_->pending = false;
    const wchar_t* wide = listing_->entry.cFileName;
    if (std::wcscmp(wide, L".") == 0 || std::wcscmp(wide, L"..") == 0) continue;
    std::string found;
    if (!win32::Narrow(listing_->entry.cFileName, found)) continue;  // no 8-bit name
    if (!MatchesMask(found, pattern_)) continue;
    kind = KindOf(listing_->entry);
    name = found;
    return true;
  }
}

bool EntryKindOf(const std::string& path, EntryKind& kind) {
  // The entry's own attributes (a link's are its own), which open nothing;
  // only a reparse point needs its tag, which the listing shows.
  const std::wstring wide = win32::Widen(path);
  WIN32_FIND_DATAW entry{};
  entry.dwFileAttributes = ::GetFileAttributesW(wide.c_str());
  if (entry.dwFileAttributes == INVALID_FILE_ATTRIBUTES) return false;
  if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    HANDLE find = ::FindFirstFileExW(wide.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                     nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return false;
    ::FindClose(find);
  }
  kind = KindOf(entry);
  return true;
}

bool DirectorySearch::Next(std::string& name) {
  EntryKind kind = EntryKind::kOther;
  while (NextEntry(name, kind)) {
    if (kind == EntryKind::kRegular) return true;
  }
  return false;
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
