/*
 * Checks a settings file the way the server reads it and builds a report of problems and warnings,
 * without writing or logging anything. CheckSettings makes the path absolute and hands it to a
 * Checker, whose Run reads the file, scans it into lines and then runs the checks in a fixed
 * order. CheckLines must run first: it fills the map of settings the server would use, and every
 * later check looks values up there. CheckHosts and CheckEstablishmentFiles record which groups
 * have a host or a file, and CheckGroupsInUse reads those flags last to warn about groups the
 * catalogue needs.
 */
#include "zemb/app/settings_check.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/errors.h"
#include "zemb/core/server_config.h"
#include "zemb/core/settings_rules.h"
#include "zemb/integrity/establishment_file.h"
#include "zemb/platform/cp1252.h"
#include "zemb/platform/error_text.h"
#include "zemb/platform/files.h"
#include "zemb/platform/last_error.h"
#include "zemb/platform/profile.h"
#include "zemb/model/field_map.h"

namespace zemb {
namespace {

using platform::ProfileLine;

// After a finding that makes the server refuse the settings.
constexpr char kRefused[] = "; the server stops at start, a reload keeps the settings in use";

// Lowers only the ASCII letters A to Z, so section and key names compare without regard to case;
// every other byte, including those of other encodings, passes through unchanged.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The keys each section may hold (lower case); integer keys marked.
struct KnownKey {
  std::string name;
  // When set, CheckLines requires a number and applies the range rules of settings_rules to it.
  bool integer;
};

// Expects a lower-case name. Returns nothing for a section the server does not know; CheckLines
// reports that section and then skips its keys. Each of [par0] to [par2] accepts arq0 to arq9.
std::optional<std::vector<KnownKey>> KnownKeys(const std::string& section) {
  if (section == "tempos") return {{{"toutini", true}, {"toutcnf", true}, {"toutcnx", true}}};
  if (section == "diretorios") {
    return {{{"entrada", false}, {"saida", false}, {"errlog", false}, {"tamnomearq", true}}};
  }
  if (section == "deleta") return {{{"log", true}}};
  if (section == "limites") return {{{"maxpedidos", true}, {"reservasaida", true}}};
  if (section == "metricas") return {{{"arquivo", false}}};
  if (section == "end0" || section == "end1" || section == "end2") {
    return {{{"url", false}, {"url1", false}, {"url2", false}, {"url3", false}, {"port", true}}};
  }
  if (section == "pestab") return {{{"par0", false}, {"par1", false}, {"par2", false}}};
  if (section == "par0" || section == "par1" || section == "par2") {
    std::vector<KnownKey> keys;
    for (int j = 0; j < 10; ++j) keys.push_back({"arq" + std::to_string(j), false});
    return keys;
  }
  return std::nullopt;
}

// Looks only at the first character after an optional sign: "12abc" passes, while "+" and "" fail.
// The number itself is taken later by the same parse the server uses.
bool IsInteger(const std::string& value) {
  size_t i = (!value.empty() && (value[0] == '+' || value[0] == '-')) ? 1 : 0;
  return i < value.size() && value[i] >= '0' && value[i] <= '9';
}

class Checker {
 public:
  explicit Checker(std::string path) : path_(std::move(path)) {}

  SettingsCheckResult Run();

 private:
  // The line that sets [section] key for the server (first section of that
  // name, first key in it), or nothing.
  const ProfileLine* Setting(const std::string& section, const std::string& key) const {
    // CheckLines stores both parts in lower case, so both are lowered here; the pointer refers
    // into lines_.
    auto it = settings_.find({Lower(section), Lower(key)});
    return it == settings_.end() ? nullptr : it->second;
  }
  std::string Value(const std::string& section, const std::string& key,
                    const std::string& fallback) const {
    const ProfileLine* line = Setting(section, key);
    return line ? line->value : fallback;
  }
  // The prefix of a finding: "<path>:<line>: " when the line is known, else "<path>: ", as for a
  // Port that is missing.
  std::string At(const ProfileLine* line) const {
    return line ? path_ + ":" + std::to_string(line->number) + ": " : path_ + ": ";
  }
  // Counts stay in step with the report, so after a successful read lines.size() equals problems +
  // warnings + 1 for the header line.
  void Problem(const std::string& text) {
    result_.lines.push_back(text);
    ++result_.problems;
  }
  void Warning(const std::string& text) {
    result_.lines.push_back("warning: " + text);
    ++result_.warnings;
  }

  void CheckLines();
  // `exchange`: Entrada or Saida, where an empty or missing value means the
  // working directory.
  void CheckDirectory(const std::string& key, bool exchange);
  void CheckHosts();
  void CheckEstablishmentFiles();
  // Warns of each group without a host or establishment file that the
  // catalogue uses, naming its transactions.
  void CheckGroupsInUse();

  const std::string path_;
  bool bom_ = false;
  std::vector<ProfileLine> lines_;
  // Holds only the first line of each known key in the first section of its name. It points into
  // lines_, which must not change once CheckLines has filled this map.
  std::map<std::pair<std::string, std::string>, const ProfileLine*> settings_;
  // Set by CheckHosts and CheckEstablishmentFiles for groups with a host or file of usable length;
  // CheckGroupsInUse reads them.
  std::array<bool, ServerConfig::kGroups> group_has_host_{};
  std::array<bool, ServerConfig::kGroups> group_has_file_{};
  SettingsCheckResult result_;
};

SettingsCheckResult Checker::Run() {
  std::string text;
  platform::OpenOutcome outcome;
  // A file that is missing, unreadable or not regular gives one problem and no header line, and
  // nothing else is checked.
  if (!platform::ReadRegularFile(path_, text, &outcome)) {
    Problem(UnreadableSettingsReason(path_, outcome));
    return result_;
  }
  result_.lines.push_back("settings file " + path_);
  bom_ = text.rfind("\xEF\xBB\xBF", 0) == 0;
  if (bom_) {
    Problem(path_ +
            ":1: byte-order mark at the start of the file: the server does not read "
            "the first line; save the file without it");
  }
  // Must come before every check below, since they all read settings_ as CheckLines fills it.
  lines_ = platform::ScanProfileLines(text);
  CheckLines();
  // Entrada and Saida are always checked, with an empty or absent value taken as the working
  // directory; Errlog is checked only when it is set.
  CheckDirectory("Entrada", true);
  CheckDirectory("Saida", true);
  if (!Value("Diretorios", "Errlog", "").empty()) CheckDirectory("Errlog", false);
  if (const ProfileLine* metrics = Setting("Metricas", "Arquivo");
      metrics != nullptr && !metrics->value.empty()) {
    bool refused = false;
    if (auto reason = MetricsFileReason(metrics->value, &refused)) {
      Problem(At(metrics) + *reason + (refused ? "; a reload keeps the settings in use" : ""));
    }
  }
  // These two fill the group flags that CheckGroupsInUse reads, so they run before it.
  CheckHosts();
  CheckEstablishmentFiles();
  CheckGroupsInUse();
  return result_;
}

void Checker::CheckLines() {
  std::set<std::string> sections_seen;
  std::string current;         // lower-case name of the section being read
  bool first_of_name = false;  // the server reads this section
  for (const ProfileLine& line : lines_) {
    switch (line.kind) {
      case ProfileLine::kBlank:
      case ProfileLine::kComment:
        break;
      case ProfileLine::kUnreadable:
        // The first line behind a byte-order mark is already reported.
        if (!(bom_ && line.number == 1)) {
          Problem(At(&line) + "neither a section, a setting nor a comment: ignored");
        }
        break;
      case ProfileLine::kKeyOutsideSection:
        if (!(bom_ && line.number == 1)) {
          Problem(At(&line) + "\"" + line.key + "\" outside any section: ignored");
        }
        break;
      case ProfileLine::kSection:
        current = Lower(line.section);
        // insert reports false for a name already seen, so the keys of a repeated section are
        // skipped below.
        first_of_name = sections_seen.insert(current).second;
        // An unknown section is reported as unknown each time it appears, never as repeated.
        if (!KnownKeys(current)) {
          Problem(At(&line) + "unknown section [" + line.section + "]");
        } else if (!first_of_name) {
          Problem(At(&line) + "section [" + line.section +
                  "] again: the server reads only the first one");
        }
        break;
      case ProfileLine::kKey: {
        const auto known = KnownKeys(current);
        if (!known || !first_of_name) break;  // reported with its section
        const std::string key = Lower(line.key);
        const KnownKey* found = nullptr;
        for (const KnownKey& k : *known) {
          if (k.name == key) found = &k;
        }
        if (found == nullptr) {
          Problem(At(&line) + "unknown key \"" + line.key + "\" in [" + line.section + "]");
          break;
        }
        // emplace keeps the first line for a key. A later line, in any mix of upper and lower
        // case, is the repeat, e.g. TOutCnf=30 then toutcnf=40.
        if (!settings_.emplace(std::make_pair(current, key), &line).second) {
          Problem(At(&line) + "[" + line.section + "] " + line.key +
                  " again: the server reads only the first one");
          break;
        }
        // A value that is not a number skips the range rules, since the server reads it as 0.
        if (found->integer && !IsInteger(line.value)) {
          Problem(At(&line) + "[" + line.section + "] " + line.key + " = \"" + line.value +
                  "\" is not a number: the server reads 0");
        } else if (found->integer) {
          // As the server reads it: out of range, refused; held to its range.
          const int value = platform::IniFile::Parse("[s]\nk=" + line.value).GetInt("s", "k", 0);
          // A refused value comes first and gets the stop-at-start suffix; a held value is only a
          // warning that says what the server takes.
          if (auto refused = RefusedInteger(line.section, line.key, line.value, value)) {
            Problem(At(&line) + *refused + kRefused);
          } else if (auto held = HeldInteger(line.section, line.key, line.value, value)) {
            Warning(At(&line) + *held);
          }
        }
        break;
      }
    }
  }
}

void Checker::CheckDirectory(const std::string& key, bool exchange) {
  const ProfileLine* line = Setting("Diretorios", key);
  std::string value = line ? line->value : "";
  if (exchange) value = ExchangeDirectory(value);
  bool refused = false;
  // Passing `line == nullptr` lets DirectoryReason tell an absent key from a bad value;
  // At(nullptr) then gives a finding without a line number.
  if (auto reason = DirectoryReason(key, value, line == nullptr, &refused)) {
    Problem(At(line) + *reason + (refused ? "; a reload keeps the settings in use" : ""));
  }
}

void Checker::CheckHosts() {
  bool any_host = false;
  for (int i = 0; i < ServerConfig::kGroups; ++i) {
    const std::string section = "End" + std::to_string(i);
    bool group_has_host = false;
    for (const char* key : {"url", "url1", "url2", "url3"}) {
      const ProfileLine* line = Setting(section, key);
      // A value shorter than AddressGroup::kMinHostLength counts as no host at all: it is not
      // resolved and does not mark its group, e.g. "url=x".
      if (line == nullptr || line->value.size() < AddressGroup::kMinHostLength) continue;
      // The host is counted before it is resolved, so a host that does not resolve still stands
      // for its group.
      any_host = group_has_host = group_has_host_[static_cast<size_t>(i)] = true;
      uint32_t address = 0;
      const int rc = ResolveIPv4(line->value, address);
      if (rc != 0) {
        Problem(At(line) + "[" + section + "] " + key + " = \"" + line->value +
                "\" does not resolve: " + platform::LookUpErrorText(rc));
      }
    }
    const ProfileLine* port = Setting(section, "Port");
    // Anything not starting with a digit reads as 0, the same as a missing Port. Nonzero values
    // such as "70000" or "-1" are not reported here.
    const long value =
        port && IsInteger(port->value) ? std::strtol(port->value.c_str(), nullptr, 10) : 0;
    // A port out of range is reported with its line; 0 or none only for a
    // group with hosts.
    if (group_has_host && value == 0) {
      Problem(At(port) + "[" + section + "] Port " +
              (port ? "= \"" + port->value + "\" is not a TCP port (1 to 65535)" : "is missing"));
    }
  }
  // Reached only when no group has a url of the minimum length.
  if (!any_host) Problem(path_ + ": " + kNoHostReason + "; the server stops");
}

void Checker::CheckEstablishmentFiles() {
  bool any_file = false;
  for (int i = 0; i < ServerConfig::kGroups; ++i) {
    const std::string section = "par" + std::to_string(i);
    for (int j = 0; j < 10; ++j) {
      const ProfileLine* line = Setting(section, "arq" + std::to_string(j));
      std::string where = "[" + section + "] arq" + std::to_string(j);
      // [parN] arq0 takes precedence over [PEstab] parN. The PEstab entry is consulted only when
      // arq0 is absent or too short, and the finding then names it.
      if (j == 0 && (line == nullptr || line->value.size() < ParamGroup::kMinPathLength)) {
        line = Setting("PEstab", section);
        where = "[PEstab] " + section;
      }
      // Short paths are skipped without a finding. Any one usable file marks its group, e.g. arq3
      // alone.
      if (line == nullptr || line->value.size() < ParamGroup::kMinPathLength) continue;
      any_file = group_has_file_[static_cast<size_t>(i)] = true;
      FieldMap map;
      try {
        // Each usable path goes through the full establishment check; its Erro text is converted
        // from CP1252 for the report, and the map it fills is discarded.
        CheckEstablishmentFile(line->value, map);
      } catch (const Erro& e) {
        Problem(At(line) + where + " = \"" + line->value +
                "\": " + platform::Cp1252ToUtf8(e.what()));
      }
    }
  }
  if (!any_file) Problem(path_ + ": " + kNoEstablishmentReason + "; the server stops");
}

// "transaction 20" or "transactions 14, 31, ...": the codes of the catalogue
// rows whose address group (or parameter group) is `group`, in order; empty
// when no row uses it.
std::string TransactionsOfGroup(int group, bool address) {
  std::vector<int> codes;
  for (const TransactionDef& row : TransactionCatalogue) {
    if ((address ? row.address_group : row.param_group) == group) {
      codes.push_back(row.transaction_code);
    }
  }
  if (codes.empty()) return "";
  // Example: rows using the group with codes 31 and 14 give "transactions 14, 31"; a single row
  // with code 20 gives "transaction 20".
  std::sort(codes.begin(), codes.end());
  std::string text = codes.size() == 1 ? "transaction" : "transactions";
  for (size_t k = 0; k < codes.size(); ++k) {
    text += (k == 0 ? " " : ", ") + std::to_string(codes[k]);
  }
  return text;
}

void Checker::CheckGroupsInUse() {
  // Without any host, or any file, the server stops: reported as a problem.
  const auto any = [](const std::array<bool, ServerConfig::kGroups>& groups) {
    return std::find(groups.begin(), groups.end(), true) != groups.end();
  };
  for (int i = 0; i < ServerConfig::kGroups; ++i) {
    const std::string n = std::to_string(i);
    const size_t at = static_cast<size_t>(i);
    const std::string address_users = TransactionsOfGroup(i, true);
    // Example: only [End0] has a host, and transaction 20 uses address group 1, so group 1 gets a
    // warning that names transaction 20.
    if (any(group_has_host_) && !group_has_host_[at] && !address_users.empty()) {
      Warning(path_ + ": no host address in [End" + n + "]: requests of " + address_users +
              " get the negative answer \"*ZEMB* Sem endereco IP valido\"");
    }
    const std::string param_users = TransactionsOfGroup(i, false);
    if (any(group_has_file_) && !group_has_file_[at] && !param_users.empty()) {
      Warning(path_ + ": no establishment file in parameter group " + n + " ([PEstab] par" + n +
              ", [par" + n + "] arq0 to arq9): requests of " + param_users +
              " get the negative answer \"*ZEMB* Faltando 'Par" + n + "', 'arq<n>'\"");
    }
  }
}

}  // namespace

SettingsCheckResult CheckSettings(const std::string& settings_path) {
  // The absolute path appears in the header line and in every finding, so the report names the
  // file wherever the check is run from.
  return Checker(platform::AbsolutePath(settings_path)).Run();
}

}  // namespace zemb
