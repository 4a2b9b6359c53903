/*
 * Tests CheckSettings against settings files written into a temporary directory. A fake host
 * resolver is installed in SetUp and removed in TearDown, so host checks do not depend on name
 * lookup. Most cases start from SoundLines, a 24-line file that passes, replace or append lines by
 * number, and compare the report lines, the problem count and the warning count. Other tests cover
 * a missing or non-regular file and directory permissions for another user. A last test checks
 * that the group lists in the comments of the example settings files match the transaction
 * catalogue.
 */
#include "zemb/app/settings_check.h"

#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testing/as_other_user.h"
#include "testing/establishment_fixture.h"
#include "testing/test_support.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/server_config.h"

namespace zemb {
namespace {

// Names ending in ".invalid" do not resolve; every other name is 10.0.0.9.
int FakeResolver(const std::string& host, uint32_t& address) {
  // The name needs at least eight characters to hold the suffix. EAI_NONAME is the getaddrinfo
  // code for an unknown name, which the checker turns into text.
  if (host.size() >= 8 && host.compare(host.size() - 8, 8, ".invalid") == 0) return EAI_NONAME;
  address = 0x0900000A;
  return 0;
}

class SettingsCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed before each test, so every url in the files resolves, apart from ".invalid" names.
    SetHostResolverForTesting(FakeResolver);
    for (const char* sub : {"in", "out", "log"}) std::filesystem::create_directory(dir_ / sub);
    // est.bin passes its check. tampered.bin is the same bytes with one changed, which the check
    // rejects as tampered.
    testing::WriteFile(dir_ / "est.bin", testing::EstablishmentBytes("12345678"));
    std::string tampered = testing::EstablishmentBytes("12345678");
    tampered[10] = 'X';
    testing::WriteFile(dir_ / "tampered.bin", tampered);
    // A regular file placed where a directory is expected.
    testing::WriteFile(dir_ / "plain", "not a directory");
  }
  // Restores the default resolver so that later tests are unaffected.
  void TearDown() override { SetHostResolverForTesting(nullptr); }

  // A sound settings file, one setting a line; `replace` swaps whole lines
  // (by their 1-based number) and `append` adds lines at the end.
  std::vector<std::string> SoundLines() const {
    // The numbers in the trailing comments are the 1-based line numbers that cases use to replace
    // lines and that findings report.
    return {
        "[Tempos]",                    // 1
        "TOutIni=10",                  // 2
        "TOutCnf=30",                  // 3
        "[Diretorios]",                // 4
        "Entrada=" + (dir_ / "in"),    // 5
        "Saida=" + (dir_ / "out"),     // 6
        "Errlog=" + (dir_ / "log"),    // 7
        "[End0]",                      // 8
        "url=127.0.0.1",               // 9
        "url1=host.example",           // 10
        "Port=6000",                   // 11
        "[PEstab]",                    // 12
        "par0=" + (dir_ / "est.bin"),  // 13
        "; a comment",                 // 14
        "[End1]",                      // 15
        "url=127.0.0.1",               // 16
        "Port=6000",                   // 17
        "[End2]",                      // 18
        "url=127.0.0.1",               // 19
        "Port=6000",                   // 20
        "[par1]",                      // 21
        "arq0=" + (dir_ / "est.bin"),  // 22
        "[par2]",                      // 23
        "arq0=" + (dir_ / "est.bin"),  // 24
    };
  }
  std::string Join(const std::vector<std::string>& lines) const {
    std::string text;
    // Every line ends in CR LF, including the last, so the scan is exercised with those endings.
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }

  // dir_ / name yields a string, used both inside the files and in the expected findings.
  testing::TempDir dir_;
};

TEST_F(SettingsCheckTest, SoundSettingsPass) {
  testing::WriteFile(dir_ / "zemb.ini", Join(SoundLines()));
  SettingsCheckResult result = CheckSettings(dir_ / "zemb.ini");
  EXPECT_EQ(result.problems, 0);
  // A sound file's report is the header line alone.
  EXPECT_EQ(result.lines, std::vector<std::string>{"settings file " + (dir_ / "zemb.ini")});
}

TEST_F(SettingsCheckTest, EachBrokenSettingIsReportedWithItsLine) {
  struct Case {
    const char* name;
    int line;                              // of the original file; 0: no change
    std::vector<std::string> replacement;  // lines put in its place
    std::string expected;                  // the first finding, after "zemb.ini:"
    int problems = 1;
    int replaced = 1;  // lines taken out from `line` on
  };
  const std::string ini = dir_ / "zemb.ini";
  const std::vector<Case> cases = {
      // The keys of the section lost with the first line come out too.
      {"byte-order mark", 1, {"\xEF\xBB\xBF[Tempos]"}, "1: byte-order mark", 3},
      {"unknown section", 1, {"[Tempo]"}, "1: unknown section [Tempo]"},
      {"unknown key", 6, {"Saidas=" + (dir_ / "out")}, "6: unknown key \"Saidas\" in [Diretorios]"},
      {"key outside any section",
       1,
       {"TOutIni=5", "[Tempos]"},
       "1: \"TOutIni\" outside any section"},
      {"line that is no setting", 3, {"TOutCnf 30"}, "3: neither a section, a setting"},
      {"repeated key", 3, {"TOutCnf=30", "toutcnf=40"}, "4: [Tempos] toutcnf again"},
      {"repeated section", 14, {"[tempos]"}, "14: section [tempos] again"},
      {"not a number", 3, {"TOutCnf=thirty"}, "3: [Tempos] TOutCnf = \"thirty\" is not a number"},
      {"bound not a number",
       1,
       {"[Limites]", "MaxPedidos=many", "[Tempos]"},
       "2: [Limites] MaxPedidos = \"many\" is not a number"},
      {"input directory missing",
       5,
       {"Entrada=" + (dir_ / "nowhere")},
       "5: [Diretorios] Entrada = \"" + (dir_ / "nowhere") + "\": the directory does not exist"},
      {"output directory is a file", 6, {"Saida=" + (dir_ / "plain")}, "6: [Diretorios] Saida"},
      {"log directory missing", 7, {"Errlog=" + (dir_ / "nolog")}, "7: [Diretorios] Errlog"},
      {"host does not resolve",
       10,
       {"url1=gone.invalid"},
       "10: [End0] url1 = \"gone.invalid\" does not resolve"},
      {"no port", 11, {"; no port"}, " [End0] Port is missing"},
      {"port out of range", 11, {"Port=70000"}, "11: [End0] Port = \"70000\" is not a TCP port"},
      {"port negative", 11, {"Port=-1"}, "11: [End0] Port = \"-1\" is not a TCP port (1 to 65535)"},
      {"check period negative",
       2,
       {"TOutIni=-1"},
       "2: [Tempos] TOutIni = \"-1\" is out of range (0 to 86400 seconds); the server stops at "
       "start, a reload keeps the settings in use"},
      {"check period past a day",
       2,
       {"TOutIni=99999999999"},
       "2: [Tempos] TOutIni = \"99999999999\" is out of range (0 to 86400 seconds)"},
      {"establishment file tampered",
       13,
       {"par0=" + (dir_ / "tampered.bin")},
       "13: [PEstab] par0 = \"" + (dir_ / "tampered.bin") +
           "\": *ZEMB* Arquivo de Estabelecimento Adulterado"},
      {"establishment file missing",
       13,
       {"par0=" + (dir_ / "none.bin")},
       "13: [PEstab] par0 = \"" + (dir_ / "none.bin") + "\": *ZEMB* Erro ao acessar"},
      {"metrics directory missing",
       14,
       {"[Metricas]", "Arquivo=" + (dir_ / "nowhere") + testing::kSeparator + "zemb.prom"},
       "15: [Metricas] Arquivo = \"" + (dir_ / "nowhere") + testing::kSeparator +
           "zemb.prom\": the directory " + (dir_ / "nowhere") +
           " does not exist; a reload keeps the settings in use"},
      {"metrics file is a directory",
       14,
       {"[metricas]", "arquivo=" + (dir_ / "in")},
       "15: [Metricas] Arquivo = \"" + (dir_ / "in") + "\": a directory, not a file"},
      {"arq0 overrides par0",
       14,
       {"[par0]", "arq0=" + (dir_ / "none.bin")},
       "15: [par0] arq0 = \"" + (dir_ / "none.bin") + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = SoundLines();
    lines.erase(lines.begin() + (c.line - 1), lines.begin() + (c.line - 1 + c.replaced));
    lines.insert(lines.begin() + (c.line - 1), c.replacement.begin(), c.replacement.end());
    testing::WriteFile(ini, Join(lines));
    SettingsCheckResult result = CheckSettings(ini);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_EQ(result.lines[0], "settings file " + ini);
    EXPECT_EQ(result.problems, c.problems);
    // Requires exactly the expected problems and no warnings. Only the first finding is compared,
    // as a prefix via rfind at position 0.
    ASSERT_EQ(result.lines.size(), static_cast<size_t>(c.problems) + 1);
    EXPECT_EQ(result.lines[1].rfind(ini + ":" + c.expected, 0), 0u) << result.lines[1];
  }
}

// Address groups without a host and parameter groups without an
// establishment file: the transactions that use them are named, as warnings
// while the server runs, as one problem when it stops.
TEST_F(SettingsCheckTest, GroupsWithoutHostOrFileNameTheirTransactions) {
  const std::string ini = dir_ / "zemb.ini";
  // The catalogue rows that use group 2, in the form TransactionsOfGroup writes them.
  const std::string card_transactions =
      "transactions 31, 41, 52, 53, 57, 58, 59, 66, 68, 102, 105, 106, 107, 108, 109, 110, 121, "
      "122, 123, 124, 125";
  const std::string no_host = ini + ": no host address in [End";
  const std::string no_file = ini + ": no establishment file in parameter group ";
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // the settings after [Diretorios]
    int problems;
    std::vector<std::string> findings;  // after the first line
  };
  const std::string est = "=" + (dir_ / "est.bin");
  // In "every group", [par2] arq3 alone gives group 2 its file. In "no host at all", no group
  // warnings appear because they need some host, and no Port problem appears because no group has
  // a host.
  const std::vector<Case> cases = {
      {"every group",
       {"[End0]", "url=10.0.0.1", "Port=1", "[End1]", "url=10.0.0.1", "Port=1", "[End2]",
        "url=10.0.0.1", "Port=1", "[PEstab]", "par0" + est, "par1" + est, "[par2]", "arq3" + est},
       0,
       {}},
      {"group 0 only",
       {"[End0]", "url=10.0.0.1", "Port=1", "[PEstab]", "par0" + est},
       0,
       {"warning: " + no_host +
            "1]: requests of transaction 20 get the negative answer "
            "\"*ZEMB* Sem endereco IP valido\"",
        "warning: " + no_file +
            "1 ([PEstab] par1, [par1] arq0 to arq9): requests of transaction 20 get the "
            "negative answer \"*ZEMB* Faltando 'Par1', 'arq<n>'\"",
        "warning: " + no_host + "2]: requests of " + card_transactions +
            " get the negative answer \"*ZEMB* Sem endereco IP valido\"",
        "warning: " + no_file + "2 ([PEstab] par2, [par2] arq0 to arq9): requests of " +
            card_transactions + " get the negative answer \"*ZEMB* Faltando 'Par2', 'arq<n>'\""}},
      // A url too short to be an address is none; so is a path too short.
      {"card groups only, short values elsewhere",
       {"[End0]", "url=x", "Port=1", "[End2]", "url=10.0.0.1", "Port=1", "[PEstab]", "par0=abc",
        "par2" + est},
       0,
       {"warning: " + no_host +
            "0]: requests of transaction 14 get the negative answer "
            "\"*ZEMB* Sem endereco IP valido\"",
        "warning: " + no_file +
            "0 ([PEstab] par0, [par0] arq0 to arq9): requests of transaction 14 get the "
            "negative answer \"*ZEMB* Faltando 'Par0', 'arq<n>'\"",
        "warning: " + no_host +
            "1]: requests of transaction 20 get the negative answer "
            "\"*ZEMB* Sem endereco IP valido\"",
        "warning: " + no_file +
            "1 ([PEstab] par1, [par1] arq0 to arq9): requests of transaction 20 get the "
            "negative answer \"*ZEMB* Faltando 'Par1', 'arq<n>'\""}},
      {"no host at all",
       {"[End0]", "url=x", "url1=", "[PEstab]", "par0" + est, "par1" + est, "par2" + est},
       1,
       {ini + ": no host address: no url, url1, url2 or url3 of 2 or more characters in [End0] "
              "to [End2]; the server stops"}},
      {"no establishment file at all",
       {"[End0]", "url=10.0.0.1", "Port=1", "[End1]", "url=10.0.0.1", "Port=1", "[End2]",
        "url=10.0.0.1", "Port=1", "[PEstab]", "par0=abc"},
       1,
       {ini + ": no establishment file: no path of 4 or more characters in [PEstab] or [par0] "
              "to [par2]; the server stops"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = SoundLines();
    lines.resize(7);  // up to [Diretorios] Errlog
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    testing::WriteFile(ini, Join(lines));
    SettingsCheckResult result = CheckSettings(ini);
    EXPECT_EQ(result.problems, c.problems);
    // Every finding that is not a problem must be a warning.
    EXPECT_EQ(result.warnings, static_cast<int>(c.findings.size()) - c.problems);
    std::vector<std::string> expected = {"settings file " + ini};
    expected.insert(expected.end(), c.findings.begin(), c.findings.end());
    EXPECT_EQ(result.lines, expected);
  }
}

// Values the server holds to their range on purpose are taken, and said:
// warnings, with what the server takes; the check passes.
TEST_F(SettingsCheckTest, ValuesHeldToTheirRangeAreWarnings) {
  const std::string ini = dir_ / "zemb.ini";
  struct Case {
    int line;  // replaced; 25: added at the end, under [Limites]
    std::string setting;
    std::string finding;  // after "<path>:<line>: "
  };
  const Case cases[] = {
      {3, "TOutCnf=-5", "[Tempos] TOutCnf = \"-5\" is below 1: the server takes 1 s"},
      {3, "TOutCnf=0", "[Tempos] TOutCnf = \"0\" is below 1: the server takes 1 s"},
      {3, "TOutCnf=9999999", "[Tempos] TOutCnf = \"9999999\" is above 2073600"},
      {3, "TOutCnx=-1", "[Tempos] TOutCnx = \"-1\" is below 0: the server takes 0 s"},
      {7, "TamNomeArq=5", "[Diretorios] TamNomeArq = \"5\" is below 8: the server takes 8 digits"},
      {7, "TamNomeArq=20", "[Diretorios] TamNomeArq = \"20\" is above 16"},
      {26, "MaxPedidos=0", "[Limites] MaxPedidos = \"0\" is below 1: the server takes 1"},
      {26, "MaxPedidos=99999999999",
       "[Limites] MaxPedidos = \"99999999999\" is above 65536: the server takes 65536"},
      {26, "ReservaSaida=-1", "[Limites] ReservaSaida = \"-1\" is below 0: the server takes 0 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    std::vector<std::string> lines = SoundLines();
    if (c.line > 24) {
      lines.insert(lines.end(), {"[Limites]", c.setting});
    } else {
      lines[static_cast<size_t>(c.line - 1)] = c.setting;
    }
    testing::WriteFile(ini, Join(lines));
    SettingsCheckResult result = CheckSettings(ini);
    EXPECT_EQ(result.problems, 0);
    EXPECT_EQ(result.warnings, 1);
    ASSERT_EQ(result.lines.size(), 2u);
    EXPECT_EQ(result.lines[1].rfind(
                  "warning: " + ini + ":" + std::to_string(c.line) + ": " + c.finding, 0),
              0u)
        << result.lines[1];
  }
  // At the ends of the ranges: nothing.
  std::vector<std::string> lines = SoundLines();
  lines[2] = "TOutCnx=0";
  lines.insert(lines.end(), {"[Limites]", "MaxPedidos=65536", "ReservaSaida=0"});
  testing::WriteFile(ini, Join(lines));
  EXPECT_EQ(CheckSettings(ini).lines.size(), 1u);
}

TEST_F(SettingsCheckTest, NoSettingsFileIsOneProblem) {
  // Without a file, the report has no header line, only the reason.
  SettingsCheckResult result = CheckSettings(dir_ / "zemb.ini");
  EXPECT_EQ(result.problems, 1);
  EXPECT_EQ(result.lines, std::vector<std::string>{"no settings file: " + (dir_ / "zemb.ini") +
                                                   " does not exist"});
}

// As the server reads them: an empty Entrada or Saida is the working
// directory, and a FIFO in place of the file is not waited on.
TEST_F(SettingsCheckTest, ReadsTheFileAndItsDirectoriesAsTheServerDoes) {
  std::vector<std::string> lines = SoundLines();
  // Empty Entrada and Saida fall back to the working directory, which exists, so nothing is found.
  lines[4] = "Entrada=";
  lines[5] = "Saida=";
  testing::WriteFile(dir_ / "zemb.ini", Join(lines));
  SettingsCheckResult result = CheckSettings(dir_ / "zemb.ini");
  EXPECT_EQ(result.problems, 0) << result.lines.back();

  // mkfifo needs the name to be free, hence the unlink before it.
  ASSERT_EQ(::unlink((dir_ / "zemb.ini").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir_ / "zemb.ini").c_str(), 0600), 0);
  result = CheckSettings(dir_ / "zemb.ini");
  EXPECT_EQ(result.problems, 1);
  EXPECT_EQ(result.lines, std::vector<std::string>{"cannot read the settings file " +
                                                   (dir_ / "zemb.ini") + ": not a regular file"});
}

TEST_F(SettingsCheckTest, DirectoriesAreCheckedForTheUserThatRunsTheCheck) {
  // Readable to all, but the output directory writable by its owner only.
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod((dir_ / "in").c_str(), 0777);
  ::chmod((dir_ / "out").c_str(), 0755);
  ::chmod((dir_ / "log").c_str(), 0777);
  ::chmod((dir_ / "est.bin").c_str(), 0644);
  testing::WriteFile(dir_ / "zemb.ini", Join(SoundLines()));
  ::chmod((dir_ / "zemb.ini").c_str(), 0644);

  // The check runs under testing::AsOtherUser and hands its report back as text. A count is
  // appended only when the result is not exactly one problem.
  const std::string report = testing::AsOtherUser([&]() -> std::string {
    SettingsCheckResult result = CheckSettings(dir_ / "zemb.ini");
    std::string text;
    for (const std::string& line : result.lines) text += line + "\n";
    if (result.problems != 1) text += std::to_string(result.problems) + " problems\n";
    return text;
  });
  // No count line means exactly one problem, the Saida finding checked next.
  EXPECT_EQ(report.find(" problems\n"), std::string::npos) << report;
  EXPECT_NE(report.find(dir_ / "zemb.ini" + ":6: [Diretorios] Saida = \"" + (dir_ / "out") +
                        "\": not usable by this user"),
            std::string::npos)
      << report;

  // The same file passes for the owner.
  EXPECT_EQ(CheckSettings(dir_ / "zemb.ini").problems, 0);
}

// The example settings' comments list the transactions of each address group
// ("[End2]  card transactions 31, 41, ..., 105 to 110") and parameter group
// ("par2  ..."); the lists are the catalogue's.
TEST(ExampleSettingsTest, GroupListsAreTheCatalogues) {
  // Expected codes per group name, built from the catalogue: each row adds its code to its End
  // group and to its par group.
  std::map<std::string, std::vector<int>> expected;  // "End2" or "par2": codes
  for (const TransactionDef& row : TransactionCatalogue) {
    expected["End" + std::to_string(row.address_group)].push_back(row.transaction_code);
    expected["par" + std::to_string(row.param_group)].push_back(row.transaction_code);
  }
  for (auto& [group, codes] : expected) std::sort(codes.begin(), codes.end());

  // head matches a comment naming a group, then a word and "transaction(s)", e.g. "; [End2]  card
  // transactions 31, 41". more matches a continuation line indented by five or more spaces that
  // starts with a digit. item takes a code or a range such as "105 to 110".
  const std::regex head(R"(^;\s+\[?(End\d|par\d)\]?\s+\w+ transactions? (.*)$)");
  const std::regex more(R"(^;\s{5,}(\d.*)$)");
  const std::regex item(R"((\d+)(?: to (\d+))?)");
  for (const char* path : {ZEMB_EXAMPLE_SETTINGS, ZEMB_WINDOWS_EXAMPLE_SETTINGS}) {
    SCOPED_TRACE(path);
    std::map<std::string, std::string> listed;  // group: its list's text
    std::istringstream lines(testing::ReadFile(path));
    std::string group;
    for (std::string line; std::getline(lines, line);) {
      std::smatch match;
      // head is tried first, so a new group header also ends the previous list; a line that
      // matches neither pattern ends it as well.
      if (std::regex_match(line, match, head)) {
        group = match[1];
        EXPECT_EQ(listed.count(group), 0u) << group << " listed twice";
        listed[group] = match[2];
      } else if (!group.empty() && std::regex_match(line, match, more)) {
        listed[group] += " " + match[1].str();
      } else {
        group.clear();
      }
    }
    std::map<std::string, std::vector<int>> found;
    for (const auto& [name, text] : listed) {
      std::vector<int>& codes = found[name];
      for (std::sregex_iterator it(text.begin(), text.end(), item), end; it != end; ++it) {
        const int first = std::stoi((*it)[1]);
        const int last = (*it)[2].matched ? std::stoi((*it)[2]) : first;
        // A range adds each code from first to last, so "105 to 110" gives six codes. Codes keep
        // the order listed, so a file must list them in ascending order to equal the sorted
        // catalogue codes.
        for (int code = first; code <= last; ++code) codes.push_back(code);
      }
    }
    // The comparison fails both ways: for a group the catalogue uses but a file omits, and for a
    // listed code that no row has.
    EXPECT_EQ(found, expected);
  }
}

}  // namespace
}  // namespace zemb
