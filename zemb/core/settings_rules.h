#ifndef ZEMB_CORE_SETTINGS_RULES_H_
#define ZEMB_CORE_SETTINGS_RULES_H_

#include <optional>
#include <string>
#include <string_view>

#include "zemb/platform/files.h"

namespace zemb {

// What the server takes from a settings file and what it refuses. The
// reasons are worded as `zembd --check` prints them (without the
// "<path>:<line>: " in front); a reload that refuses a file logs the same
// words.

// The server stops at start, and a reload keeps the running settings,
// without any of these.
inline constexpr char kNoHostReason[] =
    "no host address: no url, url1, url2 or url3 of 2 or more characters in [End0] to [End2]";
inline constexpr char kNoEstablishmentReason[] =
    "no establishment file: no path of 4 or more characters in [PEstab] or [par0] to [par2]";

// A settings file that could not be read: why.
std::string UnreadableSettingsReason(const std::string& path, const platform::OpenOutcome& outcome);

// An integer setting whose value (`text` as written, `value` as the server
// reads it) the server refuses: [Tempos] TOutIni outside 0 to 86400 (the
// milliseconds of a larger or negative one would wrap), [End<i>] Port
// outside 0 to 65535 (it would wrap; 0 is no port). Nothing for any other
// key or a value in range.
std::optional<std::string> RefusedInteger(std::string_view section, std::string_view key,
                                          const std::string& text, int value);

// An integer setting the server holds to its range on purpose:
// [Tempos] TOutCnf (1 to 2073600 seconds), TOutCnx (0 and above),
// [Diretorios] TamNomeArq (8 to 16), [Limites] MaxPedidos (1 to 65536),
// ReservaSaida (0 KB and above).
// What it takes instead, or nothing when the value is in range.
std::optional<std::string> HeldInteger(std::string_view section, std::string_view key,
                                       const std::string& text, int value);

// [Diretorios] `key` (Entrada, Saida, Errlog) naming `directory` (the
// default when `defaulted`): why the server cannot use it, or nothing.
// `refused` tells whether the server refuses the settings for it (the
// directory does not exist or is no directory); a directory it may not
// use (permissions) is only reported.
std::optional<std::string> DirectoryReason(const std::string& key, const std::string& directory,
                                           bool defaulted, bool* refused);

// [Metricas] Arquivo naming `path` (not empty), the file the server
// rewrites with its metrics: why the server cannot write it, or nothing.
// `refused` tells whether the server refuses the settings for it (the path
// ends with a separator or names a directory, its directory does not exist
// or is no directory); a directory it may not write in is only reported.
std::optional<std::string> MetricsFileReason(const std::string& path, bool* refused);

}  // namespace zemb

#endif  // ZEMB_CORE_SETTINGS_RULES_H_
