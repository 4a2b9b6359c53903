/*
 * Turns settings values into the reasons the server gives for refusing a value, holding it to a
 * range, or being unable to use a path, each worded as one sentence naming the section, key and
 * text as written. Every function takes values already parsed and returns a message or nothing.
 * The integer checks match section and key without regard to ASCII case. The directory and metrics
 * checks ask the platform layer whether a path is usable, where an error code of zero means it is.
 * The `refused` out-parameters tell a fault that blocks the settings from one that is only
 * reported.
 */
#include "zemb/core/settings_rules.h"

#include <cerrno>

#include "zemb/platform/error_text.h"
#include "zemb/platform/last_error.h"

namespace zemb {
namespace {

// Compares two names ignoring ASCII case only: adding 32 maps 'A'..'Z' onto 'a'..'z', so "tempos"
// matches "Tempos", while any other byte must match exactly; names of different lengths fail at
// once.
bool Is(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool IsAddressSection(std::string_view section) {
  return Is(section, "End0") || Is(section, "End1") || Is(section, "End2");
}

// Renders a setting as the reasons show it, e.g. section End1, key Port, text 70000 gives [End1]
// Port = "70000"; the text is kept as written, not as the parsed value.
std::string Named(std::string_view section, std::string_view key, const std::string& text) {
  return "[" + std::string(section) + "] " + std::string(key) + " = \"" + text + "\"";
}

}  // namespace

std::string UnreadableSettingsReason(const std::string& path,
                                     const platform::OpenOutcome& outcome) {
  // Only an open that failed with a not-found error counts as a missing file; any other failure
  // falls through to the general wording with its error text.
  if (outcome.kind == platform::OpenOutcome::kFailed &&
      platform::KindOf(outcome.error) == platform::ErrorKind::kNotFound) {
    return "no settings file: " + path + " does not exist";
  }
  if (outcome.kind == platform::OpenOutcome::kNotRegular) {
    return "cannot read the settings file " + path + ": not a regular file";
  }
  // An outcome that is neither a failure nor a non-regular file carries no error code here, so
  // EIO's text is used.
  return "cannot read the settings file " + path + ": " +
         platform::ErrorText(outcome.kind == platform::OpenOutcome::kFailed ? outcome.error : EIO);
}

std::optional<std::string> RefusedInteger(std::string_view section, std::string_view key,
                                          const std::string& text, int value) {
  // The check is on the parsed value: "-1" gives -1 and is refused, and the same key in any other
  // section is never refused here.
  if (Is(section, "Tempos") && Is(key, "TOutIni") && (value < 0 || value > 86400)) {
    return Named(section, key, text) + " is out of range (0 to 86400 seconds)";
  }
  // Example: Port = "70000" in [End1] is above 65535 and gives "[End1] Port = "70000" is not a TCP
  // port (1 to 65535)"; a value of 0 passes this check.
  if (IsAddressSection(section) && Is(key, "Port") && (value < 0 || value > 65535)) {
    return Named(section, key, text) + " is not a TCP port (1 to 65535)";
  }
  return std::nullopt;
}

std::optional<std::string> HeldInteger(std::string_view section, std::string_view key,
                                       const std::string& text, int value) {
  struct Range {
    const char* section;
    const char* key;
    long long low;
    long long high;
    const char* unit;
  };
  // The bounds are long long, so comparing them with an int value cannot overflow; the first entry
  // matching both names decides.
  static constexpr Range kHeld[] = {
      {"Tempos", "TOutCnf", 1, 2073600, " s"},
      {"Tempos", "TOutCnx", 0, 2147483647, " s"},
      {"Diretorios", "TamNomeArq", 8, 16, " digits"},
      {"Limites", "MaxPedidos", 1, 65536, ""},
      {"Limites", "ReservaSaida", 0, 2147483647, " KB"},
  };
  for (const Range& range : kHeld) {
    if (!Is(section, range.section) || !Is(key, range.key)) continue;
    if (value >= range.low && value <= range.high) return std::nullopt;
    // Example: TamNomeArq = "20" gives "is above 16: the server takes 16 digits", and "5" gives
    // "is below 8: the server takes 8 digits".
    const bool below = value < range.low;
    return Named(section, key, text) + " is " + (below ? "below " : "above ") +
           std::to_string(below ? range.low : range.high) + ": the server takes " +
           std::to_string(below ? range.low : range.high) + range.unit;
  }
  return std::nullopt;
}

std::optional<std::string> DirectoryReason(const std::string& key, const std::string& directory,
                                           bool defaulted, bool* refused) {
  // Cleared first, so the caller's flag is never left over from an earlier call when the directory
  // is usable.
  if (refused != nullptr) *refused = false;
  const int error = platform::DirectoryAccessError(directory);
  if (error == 0) return std::nullopt;
  const std::string what =
      "[Diretorios] " + key + " = \"" + directory + "\"" + (defaulted ? " (default)" : "");
  const platform::ErrorKind kind = platform::KindOf(error);
  // Only absence or a non-directory refuses the settings; any other error, such as missing
  // permissions, is returned with `refused` left false.
  if (kind == platform::ErrorKind::kNotFound || kind == platform::ErrorKind::kNotDirectory) {
    if (refused != nullptr) *refused = true;
    return what + (kind == platform::ErrorKind::kNotFound ? ": the directory does not exist"
                                                          : ": not a directory");
  }
  return what + ": not usable by this user (read, write and search): " + platform::ErrorText(error);
}

std::optional<std::string> MetricsFileReason(const std::string& path, bool* refused) {
  // Starts as refused: only a usable parent directory, or an access problem on it, clears the
  // flag, so every other message returned blocks the settings.
  if (refused != nullptr) *refused = true;
  const std::string what = "[Metricas] Arquivo = \"" + path + "\"";
  // Checked before touching the file system: a trailing separator names a directory even when
  // nothing exists there.
  if (!path.empty() && platform::IsPathSeparator(path.back())) {
    return what + ": names a directory, not a file";
  }
  // A zero access error on the path itself means it is an existing directory.
  if (platform::DirectoryAccessError(path) == 0) return what + ": a directory, not a file";
  const size_t separator = path.find_last_of(platform::kPathSeparators);
  // Without a separator the path is a bare file name, whose directory is taken as ".".
  std::string directory = separator == std::string::npos ? "." : path.substr(0, separator);
  // The root ("/", "C:\\") keeps its separator.
  if (directory.empty() || directory.back() == ':') directory = path.substr(0, separator + 1);
  const int error = platform::DirectoryAccessError(directory);
  if (error == 0) {
    if (refused != nullptr) *refused = false;
    return std::nullopt;
  }
  const platform::ErrorKind kind = platform::KindOf(error);
  if (kind == platform::ErrorKind::kNotFound) {
    return what + ": the directory " + directory + " does not exist";
  }
  if (kind == platform::ErrorKind::kNotDirectory) {
    return what + ": " + directory + " is not a directory";
  }
  // A parent directory that exists but denies write or search is reported without refusing the
  // settings.
  if (refused != nullptr) *refused = false;
  return what + ": the directory " + directory +
         " is not usable by this user (write and search): " + platform::ErrorText(error);
}

}  // namespace zemb
