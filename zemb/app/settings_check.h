#ifndef ZEMB_APP_SETTINGS_CHECK_H_
#define ZEMB_APP_SETTINGS_CHECK_H_

#include <string>
#include <vector>

namespace zemb {

// What `zembd --check` finds in a settings file.
struct SettingsCheckResult {
  std::vector<std::string> lines;  // the report, one finding a line, in order
  int problems = 0;                // lines that are problems
  int warnings = 0;                // lines that are warnings ("warning: ...")
};

// Reads the settings file at `settings_path` as the server does and reports,
// one line each: the file read (its full path) or that there is none; a
// byte-order mark; lines the server ignores; unknown sections and keys;
// repeated sections and keys (only the first counts); integer settings that
// are not numbers; values the server refuses (settings_rules.h); no host
// address; no establishment file; directories that are missing or not
// usable by this user; hosts that do not resolve; groups with hosts but no
// port; establishment files that fail their check. A finding tied to a line
// of the file begins "<path>:<line>: "; one the server refuses the settings
// for ends "; a reload keeps the settings in use" (a value out of range:
// "; the server stops at start, a reload keeps the settings in use").
// Warnings, which leave the server running: values the server holds to
// their range (saying what it takes); an address group without a host, or a
// parameter group without an establishment file, that transactions of the
// catalogue use (naming them).
// Writes nothing and logs nothing.
SettingsCheckResult CheckSettings(const std::string& settings_path);

}  // namespace zemb

#endif  // ZEMB_APP_SETTINGS_CHECK_H_
