/*
 * Reads INI text and answers lookups the way the classic profile-string functions do.
 * ScanProfileLines classifies each line and tracks the current section. Parse keeps only section
 * lines and keys inside a section, and tags each key with its section's index, so repeated section
 * names stay distinct. Find maps a lookup to the first section of that name and its first matching
 * key, which GetString and GetInt turn into a result or the fallback. A failed file read gives an
 * empty IniFile, so every lookup then falls back.
 */
#include "zemb/platform/profile.h"

#include <cctype>
#include <cstdlib>

#include "zemb/platform/files.h"

namespace zemb::platform {
namespace {

// Also strips the '\r' of a CRLF ending; the cast keeps bytes above 127 from reaching isspace as
// negative values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Case-insensitive byte comparison; strings of different lengths never match.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

IniFile IniFile::Load(const std::string& path) {
  std::string text;
  if (!ReadRegularFile(path, text)) return IniFile();
  return Parse(text);
}

std::vector<ProfileLine> ScanProfileLines(std::string_view text) {
  std::vector<ProfileLine> lines;
  std::string section;
  bool in_section = false;
  int number = 0;
  // Text ending in '\n' gives no extra empty line, because the loop stops once the rest is empty.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a final newline, the last line takes the rest of the text.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

    ProfileLine scanned;
    scanned.number = ++number;
    line = Trim(line);
    if (line.empty()) {
      scanned.kind = ProfileLine::kBlank;
    } else if (line.front() == ';') {
      scanned.kind = ProfileLine::kComment;
    } else if (line.front() == '[') {
      // Text after ']' is ignored, and "[]" gives the empty section name.
      size_t close = line.find(']');
      if (close == std::string_view::npos) {
        scanned.kind = ProfileLine::kUnreadable;
      } else {
        scanned.kind = ProfileLine::kSection;
        section = std::string(Trim(line.substr(1, close - 1)));
        in_section = true;
        scanned.section = section;
      }
    } else if (size_t eq = line.find('='); eq == std::string_view::npos) {
      scanned.kind = ProfileLine::kUnreadable;
    } else {
      std::string_view key = Trim(line.substr(0, eq));
      std::string_view value = Trim(line.substr(eq + 1));
      // Quotes go only when both ends match: "/var/in" in double quotes becomes /var/in, but a
      // value opened with '"' and closed with '\'' stays as written.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      // The cut comes after the quotes are dropped, so a 400-character value keeps its first 259.
      if (value.size() > IniFile::kValueLimit) value = value.substr(0, IniFile::kValueLimit);
      scanned.kind = in_section ? ProfileLine::kKey : ProfileLine::kKeyOutsideSection;
      scanned.section = section;
      scanned.key = std::string(key);
      scanned.value = std::string(value);
    }
    lines.push_back(std::move(scanned));
  }
  return lines;
}

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  for (ProfileLine& line : ScanProfileLines(text)) {
    if (line.kind == ProfileLine::kSection) {
      ini.sections_.push_back(std::move(line.section));
    } else if (line.kind == ProfileLine::kKey) {
      // kKey only follows a section line, so sections_ is non-empty and size()-1 is the index of
      // the latest section.
      ini.entries_.push_back(
          {ini.sections_.size() - 1, std::move(line.key), std::move(line.value)});
    }
  }
  return ini;
}

const IniFile::Entry* IniFile::Find(std::string_view section, std::string_view key) const {
  // Only the first section of that name is searched, like the profile functions.
  size_t wanted = 0;
  while (wanted < sections_.size() && !EqualNoCase(sections_[wanted], section)) ++wanted;
  if (wanted == sections_.size()) return nullptr;
  for (const Entry& e : entries_) {
    if (e.section == wanted && EqualNoCase(e.key, key)) return &e;
  }
  return nullptr;
}

std::string IniFile::GetString(std::string_view section, std::string_view key,
                               std::string_view fallback) const {
  const Entry* e = Find(section, key);
  std::string_view value = e ? std::string_view(e->value) : fallback;
  // The fallback is cut too: a 300-character default comes back as 259 characters.
  if (value.size() > kValueLimit) value = value.substr(0, kValueLimit);
  return std::string(value);
}

int IniFile::GetInt(std::string_view section, std::string_view key, int fallback) const {
  const Entry* e = Find(section, key);
  if (!e) return fallback;
  const char* p = e->value.c_str();
  bool negative = false;
  // At most one sign is read, and digits stop at the first non-digit: "-7x" gives -7, while "abc"
  // and "" give 0.
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long v = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    v = v * 10 + (*p++ - '0');
    // Clamping after each digit keeps v from overflowing on long digit runs, so results lie within
    // ±2147483647.
    if (v > 0x7FFFFFFFLL) v = 0x7FFFFFFFLL;
  }
  return static_cast<int>(negative ? -v : v);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view fallback, const std::string& path) {
  return IniFile::Load(path).GetString(section, key, fallback);
}

int GetPrivateProfileInt(std::string_view section, std::string_view key, int fallback,
                         const std::string& path) {
  return IniFile::Load(path).GetInt(section, key, fallback);
}

}  // namespace zemb::platform
