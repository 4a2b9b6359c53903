/*
 * Tests IniFile parsing and lookups against one text that mixes CRLF and LF endings, comments,
 * quotes, a repeated key and a repeated section; further tests cover value cutting, missing files
 * and binary input.
 */
#include "zemb/platform/profile.h"

#include <gtest/gtest.h>

#include "testing/test_support.h"

namespace zemb::platform {
namespace {

// The second [Tempos] is a separate, third section, so lookups never find its keys Late and
// TOutIni=99.
const char kIni[] =
    "; a comment line\n"
    "[Tempos]\r\n"
    "  TOutIni = 5  \r\n"
    "TOutCnf=abc\n"
    "TOutCnx=-7x\n"
    "Dup=first\n"
    "Dup=second\n"
    "[diretorios]\n"
    "Entrada=\"/var/in\"\n"
    "Saida='/var/out'\n"
    "Errlog=\"unbalanced'\n"
    "  ;Comment=1\n"
    "Vazio=\n"
    "garbage line without equals\n"
    "[Tempos]\n"
    "Late=1\n"
    "TOutIni=99\n";

struct StringCase {
  const char* section;
  const char* key;
  const char* expected;
};

// Every lookup uses the fallback "<default>", which tells a missing key apart from Vazio's present
// but empty "".
TEST(IniFileTest, StringLookups) {
  const IniFile ini = IniFile::Parse(kIni);
  const StringCase cases[] = {
      {"Tempos", "TOutIni", "5"},            // blanks dropped
      {"TEMPOS", "toutini", "5"},            // names without regard to case
      {"Tempos", "Dup", "first"},            // the first key wins
      {"Tempos", "Late", "<default>"},       // only the first section counts
      {"Diretorios", "Entrada", "/var/in"},  // matching quotes lose them
      {"Diretorios", "Saida", "/var/out"},
      {"Diretorios", "Errlog", "\"unbalanced'"},
      {"Diretorios", ";Comment", "<default>"},
      {"Diretorios", "Vazio", ""},  // present but empty
      {"Missing", "Entrada", "<default>"},
      {"Diretorios", "Missing", "<default>"},
  };
  for (const StringCase& c : cases) {
    EXPECT_EQ(ini.GetString(c.section, c.key, "<default>"), c.expected)
        << "[" << c.section << "] " << c.key;
  }
}

// Only a missing key gives the fallback; a present empty or non-numeric value reads as 0.
TEST(IniFileTest, IntegerLookups) {
  const IniFile ini = IniFile::Parse(kIni);
  EXPECT_EQ(ini.GetInt("Tempos", "TOutIni", 10), 5);
  EXPECT_EQ(ini.GetInt("Tempos", "TOutCnf", 30), 0);  // present, not a number
  EXPECT_EQ(ini.GetInt("Tempos", "TOutCnx", 3), -7);  // leading integer only
  EXPECT_EQ(ini.GetInt("Tempos", "Missing", 42), 42);
  EXPECT_EQ(ini.GetInt("Diretorios", "Vazio", 42), 0);
}

// Both a 400-character value and a 300-character fallback come back at 259 characters.
TEST(IniFileTest, ValuesAreCutTo259Characters) {
  std::string text = "[S]\nK=" + std::string(400, 'x') + "\n";
  const IniFile ini = IniFile::Parse(text);
  EXPECT_EQ(ini.GetString("S", "K", ""), std::string(259, 'x'));
  EXPECT_EQ(ini.GetString("S", "None", std::string(300, 'd')), std::string(259, 'd'));
}

TEST(IniFileTest, MissingFileGivesDefaults) {
  testing::TempDir dir;
  EXPECT_EQ(GetPrivateProfileString("S", "K", "def", dir / "absent.ini"), "def");
  EXPECT_EQ(GetPrivateProfileInt("S", "K", 7, dir / "absent.ini"), 7);
  // The lowercase names check that the one-shot form also matches without regard to case.
  testing::WriteFile(dir / "zemb.ini", "[S]\nK=value\nN=12\n");
  EXPECT_EQ(GetPrivateProfileString("s", "k", "def", dir / "zemb.ini"), "value");
  EXPECT_EQ(GetPrivateProfileInt("S", "N", 7, dir / "zemb.ini"), 12);
}

TEST(IniFileTest, BinaryGarbageIsHarmless) {
  std::string garbage;
  // Because 7919 is odd, the 4096 bytes cover every byte value, and the scanner must handle them
  // without failing.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
  const IniFile ini = IniFile::Parse(garbage);
  EXPECT_EQ(ini.GetString("Tempos", "TOutIni", "d"), "d");
}

}  // namespace
}  // namespace zemb::platform
