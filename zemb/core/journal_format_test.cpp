// The journal's format follows the project's version: journal-formats.txt
// names the format of each release, and the bytes of a fixed journal under
// the format this version writes are kept in testing/journal/.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "zemb/core/request_journal.h"
#include "zemb/platform/command_line.h"

namespace zemb {
namespace {

struct Release {
  std::vector<int> version;  // major, minor, patch
  std::string text;
  int format = 0;
};

std::vector<int> VersionNumbers(const std::string& text) {
  std::vector<int> numbers;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, '.')) numbers.push_back(std::stoi(part));
  return numbers;
}

std::vector<Release> Releases() {
  std::ifstream in(ZEMB_SOURCE_DIR "/journal-formats.txt");
  std::vector<Release> releases;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Release release;
    fields >> release.text >> release.format;
    release.version = VersionNumbers(release.text);
    releases.push_back(release);
  }
  return releases;
}

// The version has a row of its own with the format it writes; rows go up
// by version, and a format never goes back.
TEST(JournalFormatTest, ProjectVersionNamesTheFormatItWrites) {
  const std::vector<Release> releases = Releases();
  ASSERT_FALSE(releases.empty()) << "no rows in journal-formats.txt";
  for (size_t i = 0; i < releases.size(); ++i) {
    EXPECT_EQ(releases[i].version.size(), 3u) << releases[i].text;
    if (i == 0) continue;
    EXPECT_LT(releases[i - 1].version, releases[i].version) << releases[i].text;
    EXPECT_LE(releases[i - 1].format, releases[i].format) << releases[i].text;
  }
  const std::string version(platform::Version());
  const Release* row = nullptr;
  for (const Release& release : releases) {
    if (release.text == version) row = &release;
  }
  ASSERT_NE(row, nullptr) << "journal-formats.txt has no row for version " << version;
  EXPECT_EQ(row->format, RequestJournal::kFormat)
      << "the journal's format changed: give the project a new version and "
         "journal-formats.txt its row";
  EXPECT_EQ(&releases.back(), row) << "rows of versions after " << version;
}

// A fixed journal under the current format is byte for byte its fixture: a
// change of the bytes needs a new format number (and its fixture).
TEST(JournalFormatTest, FixedJournalIsItsFormatsFixture) {
  JournalRecord placed;
  placed.state = JournalRecord::kPlaced;
  placed.request_path = "/pos/in/00000042.log";
  placed.number = 42;
  placed.transaction_code = 31;
  placed.echoed = "00151";
  placed.response = "000-000 = CRT\r\n030-000 = \xE7\xE3o 100%\r\n999-999 = \r\n";
  placed.placing_path = "/pos/out/00000042.tmp";
  JournalRecord claimed;
  claimed.request_path = "/pos/in/00000043.log";
  const std::string first = "20261218120000000-0000000001-000000000001";
  const std::string second = "20261218120000000-0000000001-000000000002";
  const std::string bytes = RequestJournal::EncodeFile(
      {{first, placed}, {second, claimed}}, {{first, {"6f1c2d3e-0000-4000-8000-000000000001", true}}});
  const std::string fixture = std::string(ZEMB_SOURCE_DIR "/testing/journal/format-") +
                              std::to_string(RequestJournal::kFormat) + ".journal";
  ASSERT_TRUE(testing::Exists(fixture)) << "no fixture of format " << RequestJournal::kFormat;
  EXPECT_EQ(bytes, testing::ReadFile(fixture))
      << "the journal's bytes changed: give it a new format number (RequestJournal::kFormat), "
         "its fixture and a new version";
}

}  // namespace
}  // namespace zemb
