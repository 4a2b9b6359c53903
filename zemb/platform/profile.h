#ifndef ZEMB_PLATFORM_PROFILE_H_
#define ZEMB_PLATFORM_PROFILE_H_

#include <string>
#include <string_view>
#include <vector>

namespace zemb::platform {

// An INI file read with the semantics of the classic profile-string functions:
// section and key names match without regard to case, the first matching
// section and key win, blanks around names and values are dropped, a value in
// matching quotes loses them, lines beginning with ";" are comments, values are
// cut to 259 characters, and whatever is missing gives the default.
// Thread-safety: a loaded IniFile is immutable and may be shared.
class IniFile {
 public:
  static constexpr size_t kValueLimit = 259;  // a 260-byte buffer less its NUL

  IniFile() = default;

  // Reads `path` without ever blocking; a missing or unreadable file, or one
  // that is not a regular file (a FIFO, a device), gives an empty IniFile.
  static IniFile Load(const std::string& path);
  static IniFile Parse(std::string_view text);

  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view fallback) const;
  // The leading decimal integer of the value (optional sign); a present but
  // non-numeric value gives 0; a missing key gives `fallback`.
  int GetInt(std::string_view section, std::string_view key, int fallback) const;

 private:
  struct Entry {
    size_t section;  // index into sections_
    std::string key;
    std::string value;
  };
  const Entry* Find(std::string_view section, std::string_view key) const;

  std::vector<std::string> sections_;  // in file order, repeats included
  std::vector<Entry> entries_;
};

// One line of an INI text as IniFile reads it.
struct ProfileLine {
  enum Kind {
    kBlank,
    kComment,
    kSection,            // "[name]": `section`
    kKey,                // "key = value" inside a section: `section`, `key`, `value`
    kKeyOutsideSection,  // "key = value" before any section: ignored
    kUnreadable,         // anything else ("[name" without "]", no "="): ignored
  };
  int number = 0;  // from 1
  Kind kind = kBlank;
  std::string section;
  std::string key;
  std::string value;  // quotes dropped, cut to IniFile::kValueLimit
};

// Every line of `text` with what IniFile makes of it; the section of a key is
// the last section line above it.
std::vector<ProfileLine> ScanProfileLines(std::string_view text);

// One-shot forms, reading the file at each call.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view fallback, const std::string& path);
int GetPrivateProfileInt(std::string_view section, std::string_view key, int fallback,
                         const std::string& path);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_PROFILE_H_
