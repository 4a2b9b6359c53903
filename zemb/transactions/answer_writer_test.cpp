/*
 * Tests the answer writer against real files in a fresh temporary directory. Each test fills a
 * FieldMap, either by reading a request file the way the worker does or by adding entries
 * directly, then calls WriteStatus, WriteResponse or both. It then checks the bytes on disk, the
 * names left in the output directory and the lines logged to the window. SkipNumber, IsAnswerName
 * and IsAnswerText check the shape of whatever hostile requests leave behind.
 */
#include "zemb/transactions/answer_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/transactions/request_reader.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;

// A number as "%0*d" writes it: an optional minus sign and digits, at least
// `min` characters in all, from `pos` on.
bool SkipNumber(const std::string& text, size_t& pos, size_t min) {
  size_t start = pos;
  if (pos < text.size() && text[pos] == '-') ++pos;
  size_t digits = pos;
  while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
  // A lone sign with no digits fails. The sign counts toward `min`, as "%03d" counts it: "-05"
  // passes with min 3, and "-5" does not.
  return pos > digits && pos - start >= min;
}

// "<number>.sta" or "<number>.rsp", the number of 8 digits or more.
bool IsAnswerName(const std::string& name) {
  size_t pos = 0;
  // The number must be followed by exactly the extension, so "00000001.tmp" and "00000001.sta.x"
  // both fail.
  return SkipNumber(name, pos, 8) && (name.substr(pos) == ".sta" || name.substr(pos) == ".rsp");
}

// Lines "FFF-OOO = <at most 248 bytes>" CR LF, nothing else.
bool IsAnswerText(const std::string& bytes) {
  // Empty bytes pass: a response with no entries in range is an empty file.
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (!SkipNumber(bytes, pos, 3) || bytes.compare(pos, 1, "-") != 0) return false;
    ++pos;
    if (!SkipNumber(bytes, pos, 3) || bytes.compare(pos, 3, " = ") != 0) return false;
    pos += 3;
    size_t end = bytes.find("\r\n", pos);
    // More than 248 bytes of text before the CR LF fails, matching ResponseText's cut.
    if (end == std::string::npos || end - pos > 248) return false;
    // A CR or LF before the line's own CR LF fails; ResponseText must have turned it into a blank.
    if (bytes.find_first_of("\r\n", pos) != end) return false;
    pos = end + 2;
  }
  return true;
}

class AnswerWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(in_);
    fs::create_directory(out_);
  }

  // Reads `content` as a request file, the way the worker does.
  bool ReadAsRequest(const std::string& content, FieldMap& map) {
    // Every call writes the same name, so "in" never holds more than one request file (checked at
    // the end of the hostile test).
    std::string path = in_ + "00000001.log";
    testing::WriteFile(path, content);
    return ReadRequest(map, platform::UniqueFile(std::fopen(path.c_str(), "r")));
  }

  std::vector<std::string> OutputNames() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out_)) names.push_back(entry.path().filename());
    // Sorted, so comparisons do not depend on the order the directory lists its names.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before in_ and out_, because members are built in declaration order and both paths
  // are built from it.
  testing::TempDir temp_;
  // Ends with the separator because AnswerFilePath joins dir and number with nothing between them.
  const std::string in_ = temp_ / "in" + testing::kSeparator;
  const std::string out_ = temp_ / "out" + testing::kSeparator;
  // Collects the lines logged while the test runs, for checks of what was and was not reported.
  testing::WindowLines window_;
};

TEST_F(AnswerWriterTest, StatusFileOfAFourLineRequest) {
  FieldMap map;
  // Command word CRT is not ATV, so WriteStatus returns true as well as placing the file.
  ASSERT_TRUE(ReadAsRequest("000-000 = CRT\r\n001-000 = 1\r\n011-000 = 31\r\n999-999 = \r\n", map));
  EXPECT_TRUE(WriteStatus(map, out_, 8));
  EXPECT_EQ(testing::ReadFile(out_ + "00000001.sta"),
            "000-000 = ATV\r\n001-000 = 00000001\r\n999-999 = \r\n");
  EXPECT_EQ(OutputNames(), std::vector<std::string>{"00000001.sta"});
  // The only logged line is the renaming; no "***" error line appears.
  EXPECT_EQ(window_.lines(), std::vector<std::string>{out_ + "00000001.tmp renomeado como " + out_ +
                                                      "00000001.sta"});
}

TEST_F(AnswerWriterTest, StatusRequestEndsWithItsStatusFile) {
  // strcasecmp makes each spelling a status-only request: the file is still written, but
  // WriteStatus returns false.
  for (const char* word : {"ATV", "atv", "aTv"}) {
    SCOPED_TRACE(word);
    FieldMap map;
    ASSERT_TRUE(ReadAsRequest(
        std::string("000-000 = ") + word + "\n001-000 = 7\n002-000 = X\n999-999 = \n", map));
    EXPECT_FALSE(WriteStatus(map, out_, 8));
    EXPECT_EQ(testing::ReadFile(out_ + "00000007.sta"),
              "000-000 = ATV\r\n001-000 = 00000007\r\n999-999 = \r\n");
  }
}

TEST_F(AnswerWriterTest, StatusReplacesAnOlderOne) {
  // An older status under the answer name is replaced by the renaming, not appended to.
  testing::WriteFile(out_ + "00000009.sta", "old");
  FieldMap map;
  map.command_word = "CHQ";
  map.request_number = 9;
  EXPECT_TRUE(WriteStatus(map, out_, 8));
  EXPECT_EQ(testing::ReadFile(out_ + "00000009.sta"),
            "000-000 = ATV\r\n001-000 = 00000009\r\n999-999 = \r\n");
}

TEST_F(AnswerWriterTest, ResponseWritesFieldsBackInTheirWidth) {
  FieldMap map;
  // "12-3=X" without blanks comes back as "012-003 = X", and "999-999" without "=" comes back with
  // empty text. Field 001 keeps the text "5" as read; only the file name is padded.
  ASSERT_TRUE(ReadAsRequest("000-000 = CRT\n001-000 = 5\n12-3=X\n999-999\n", map));
  EXPECT_TRUE(WriteResponse(map, out_, 8));
  EXPECT_EQ(testing::ReadFile(out_ + "00000005.rsp"),
            "000-000 = CRT\r\n001-000 = 5\r\n012-003 = X\r\n999-999 = \r\n");
  EXPECT_EQ(OutputNames(), std::vector<std::string>{"00000005.rsp"});
}

TEST_F(AnswerWriterTest, ResponseLeavesOutFieldsOutsideTheirRange) {
  FieldMap map;
  map.request_number = 1;
  // Only 0, 1 and 999 are in 0 to 999; they keep their insertion order, and the other four fields
  // are dropped.
  for (int field : {-99, -1, 0, 1, 999, 1000, 2147483}) map.AddText(field, 0, "v");
  // The occurrence is not range-checked: "%03d" prints -7 as "-07", giving "005--07".
  map.AddText(5, -7, "negative occurrence");
  EXPECT_TRUE(WriteResponse(map, out_, 8));
  EXPECT_EQ(testing::ReadFile(out_ + "00000001.rsp"),
            "000-000 = v\r\n001-000 = v\r\n999-000 = v\r\n005--07 = negative occurrence\r\n");
}

TEST_F(AnswerWriterTest, ResponseTextsAreCutAndCopiedVerbatim) {
  FieldMap map;
  map.request_number = 2;
  // 300 bytes are cut to 248, while exactly 248 B's fit whole.
  const std::string long_text(300, 'A');
  map.AddText(30, 0, long_text);
  map.AddText(31, 0, std::string(248, 'B'));
  // The text is appended, not used as a format, so "%s" and "%n" appear literally, and the bytes
  // 0xE7 and 0xE3 are kept.
  map.AddText(32, 0, "100% %s %n \xE7\xE3o");
  map.AddText(33, 0, std::string("before\0after", 12));
  EXPECT_TRUE(WriteResponse(map, out_, 8));
  EXPECT_EQ(testing::ReadFile(out_ + "00000002.rsp"),
            "030-000 = " + long_text.substr(0, 248) + "\r\n" +
                "031-000 = " + std::string(248, 'B') + "\r\n" +
                "032-000 = 100% %s %n \xE7\xE3o\r\n"
                "033-000 = before after\r\n");
}

TEST_F(AnswerWriterTest, ValuesNeverBreakTheirLine) {
  // A host or request text with line breaks must not add lines of its own.
  FieldMap map;
  map.request_number = 4;
  map.AddText(9, 0, "05");
  map.AddText(30, 0, std::string("NEGADA\r\n009-000 = 00\n\r\0X", 24));
  // A value that is only LF becomes one blank, leaving two blanks after "=".
  map.AddText(31, 0, "\n");
  map.AddText(999, 999, "");
  EXPECT_TRUE(WriteResponse(map, out_, 8));
  EXPECT_EQ(testing::ReadFile(out_ + "00000004.rsp"),
            std::string("009-000 = 05\r\n"
                        "030-000 = NEGADA  009-000 = 00   X\r\n"
                        "031-000 =  \r\n"
                        "999-999 = \r\n"));
}

TEST_F(AnswerWriterTest, MessageFieldCarriesNoControlByte) {
  // Field 030 may quote a request's value or carry the host's text: every
  // control byte becomes a blank there; Windows-1252 letters stay, and other
  // fields keep their bytes but for CR, LF and NUL.
  FieldMap map;
  map.request_number = 5;
  // ESC, BEL, 0x1A, 0x7F and TAB each become a blank in field 030, while 0xE1 (at least 0x20)
  // stays.
  map.AddText(30, 0, "*ZEMB* Campo [000-000 = \x1B[2J\a\x1A\x7F\t] inv\xE1lido");
  // Outside field 030 only CR, LF and NUL are replaced, so ESC and 0x1A are written as they are.
  map.AddText(32, 0, "\x1B\x1A");
  EXPECT_TRUE(WriteResponse(map, out_, 8));
  EXPECT_EQ(testing::ReadFile(out_ + "00000005.rsp"),
            "030-000 = *ZEMB* Campo [000-000 =  [2J    ] inv\xE1lido\r\n"
            "032-000 = \x1B\x1A\r\n");
}

TEST_F(AnswerWriterTest, TemporaryNameIsNeverWrittenThrough) {
  // Whatever holds "<n>.tmp" beforehand is removed as itself; the answer is a
  // new regular file with the mode a plain create gives.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const std::string outside = temp_ / "outside";
  struct Case {
    const char* what;
    void (*plant)(const std::string& tmp, const std::string& outside);
  } cases[] = {
      {"link to a file",
       [](const std::string& tmp, const std::string& target) {
         testing::WriteFile(target, "precious");
         ::chmod(target.c_str(), 0444);
         fs::create_symlink(target, tmp);
       }},
      {"dangling link",
       [](const std::string& tmp, const std::string& target) { fs::create_symlink(target, tmp); }},
      {"stale file",
       [](const std::string& tmp, const std::string&) {
         testing::WriteFile(tmp, "stale stale stale stale stale stale");
         ::chmod(tmp.c_str(), 0400);
       }},
      {"fifo", [](const std::string& tmp, const std::string&) { ::mkfifo(tmp.c_str(), 0666); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, so each case starts with only its own planted name.
    fs::remove(outside);
    fs::remove(out_ + "00000006.sta");
    c.plant(out_ + "00000006.tmp", outside);
    // False for the dangling link: the check below then also proves nothing was created at the
    // link's target.
    const bool had_outside = fs::exists(outside);
    FieldMap map;
    map.command_word = "CRT";
    map.request_number = 6;
    EXPECT_TRUE(WriteStatus(map, out_, 8));
    EXPECT_EQ(OutputNames(), std::vector<std::string>{"00000006.sta"});
    struct stat st;
    // lstat, not stat, so a link left under the answer name would show as a link rather than as
    // its target.
    ASSERT_EQ(::lstat((out_ + "00000006.sta").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(testing::ReadFile(out_ + "00000006.sta"),
              "000-000 = ATV\r\n001-000 = 00000006\r\n999-999 = \r\n");
    EXPECT_EQ(fs::exists(outside), had_outside);
    if (had_outside) {
      EXPECT_EQ(testing::ReadFile(outside), "precious");
      ASSERT_EQ(::stat(outside.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0444u);
    }
  }
}

TEST_F(AnswerWriterTest, NumbersWiderThanTheWidthAreWrittenWhole) {
  FieldMap map;
  map.command_word = "CRT";
  // Nine digits exceed width 8: "%0*lld" pads but never cuts, so the name holds all nine.
  map.request_number = 123456789;
  map.AddText(0, 0, "CRT");
  map.AddNumber(1, 0, map.request_number, 8);
  EXPECT_TRUE(WriteStatus(map, out_, 8));
  EXPECT_TRUE(WriteResponse(map, out_, 8));
  // Without a 999-999 entry the response has just its two lines.
  EXPECT_EQ(OutputNames(), (std::vector<std::string>{"123456789.rsp", "123456789.sta"}));
  EXPECT_EQ(testing::ReadFile(out_ + "123456789.sta"),
            "000-000 = ATV\r\n001-000 = 123456789\r\n999-999 = \r\n");
  EXPECT_EQ(testing::ReadFile(out_ + "123456789.rsp"), "000-000 = CRT\r\n001-000 = 123456789\r\n");
}

TEST_F(AnswerWriterTest, WidthAndSignOfTheRequestNumber) {
  FieldMap map;
  map.command_word = "CRT";
  // With width 16 the minus sign takes one of the 16 characters: "-000000000000005".
  map.request_number = -5;
  EXPECT_TRUE(WriteStatus(map, out_, 16));
  map.request_number = 42;
  EXPECT_TRUE(WriteStatus(map, out_, 16));
  EXPECT_EQ(OutputNames(),
            (std::vector<std::string>{"-000000000000005.sta", "0000000000000042.sta"}));
}

TEST_F(AnswerWriterTest, TemporaryFileThatCannotBeCreated) {
  // The old answer stays in place; nothing half-made is renamed over it.
  testing::WriteFile(out_ + "00000003.sta", "old status");
  // A directory under "<n>.tmp" makes creation fail; the logged cause is "nome ocupado", and the
  // old status stays.
  fs::create_directory(out_ + "00000003.tmp");
  FieldMap map;
  map.command_word = "CRT";
  map.request_number = 3;
  EXPECT_FALSE(WriteStatus(map, out_, 8));
  // The response fails with the same cause, so the log still holds one line for both failures.
  EXPECT_FALSE(WriteResponse(map, out_, 8));
  EXPECT_EQ(testing::ReadFile(out_ + "00000003.sta"), "old status");
  EXPECT_FALSE(testing::Exists(out_ + "00000003.rsp"));
  // The same cause is logged once, until a write succeeds again.
  EXPECT_EQ(window_.lines(),
            (std::vector<std::string>{"*** Erro ao criar " + out_ + "00000003.tmp: nome ocupado"}));

  window_.Clear();
  const std::string missing = temp_ / "missing/";
  // A missing directory is a different cause, so it is logged although a failure was just logged.
  EXPECT_FALSE(WriteStatus(map, missing, 8));
  EXPECT_EQ(window_.lines(), std::vector<std::string>{"*** Erro ao criar " + missing +
                                                      "00000003.tmp: diret\xF3rio inexistente"});
  map.request_number = 4;
  // A success resets the last logged cause to 0, so the next failure with the same cause is logged
  // again.
  EXPECT_TRUE(WriteStatus(map, out_, 8));
  window_.Clear();
  map.request_number = 3;
  EXPECT_FALSE(WriteStatus(map, missing, 8));
  EXPECT_EQ(window_.lines().size(), 1u);
}

TEST_F(AnswerWriterTest, AnswerTakenAwayAtOnceIsWrittenOnce) {
  // A point of sale reads and deletes an answer as soon as it appears, here
  // right after the rename (its log line), before the writer looks again.
  std::vector<std::string> lines;
  // The sink removes the answer as soon as its renaming line arrives, which is before the writer
  // checks the target. The check then sees the name as not found and counts the answer as placed.
  AttachWindowSink([&](const char* text) {
    lines.emplace_back(text);
    for (const char* name : {"00000009.sta", "00000009.rsp"}) {
      if (lines.back() == out_ + "00000009.tmp renomeado como " + out_ + name) {
        std::error_code ignored;
        fs::remove(out_ + name, ignored);
      }
    }
  });
  FieldMap map;
  map.command_word = "CRT";
  map.request_number = 9;
  map.AddText(0, 0, "CRT");
  map.AddNumber(1, 0, 9, 8);
  map.AddText(999, 999, "");
  EXPECT_TRUE(WriteStatus(map, out_, 8));
  EXPECT_TRUE(WriteResponse(map, out_, 8));
  DetachWindowSink();
  EXPECT_TRUE(OutputNames().empty());
  // Just the two renaming lines: a name already gone is neither an error nor a reason to write
  // again.
  EXPECT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) EXPECT_EQ(line.find("***"), std::string::npos) << line;
}

TEST_F(AnswerWriterTest, HostileRequestsAreAnsweredInsideTheOutputDirectory) {
  std::string binary;
  // 37 and 256 share no factor, so each of the 256 byte values appears exactly 16 times in 4096
  // bytes.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 37 + 11) % 256));
  std::string many_lines = "000-000 = CRT\n001-000 = 77\n";
  // Occurrences 0 to 999 repeat ten times: 10000 lines for field 002.
  for (int i = 0; i < 10000; ++i) many_lines += "002-" + std::to_string(i % 1000) + " = v\n";
  std::string all_fields = "000-000 = CRT\n001-000 = 78\n";
  // Fields -99 to 995 in steps of 7, each carrying printf conversions as its text.
  for (int f = -99; f <= 999; f += 7) all_fields += std::to_string(f) + "-0 = f%s%n\n";
  const std::string cases[] = {
      binary,
      "000-000 = CRT\n001-000 = 79\n" + std::string(5000, '7') + "\n002-000 = x\n999-999\n",
      many_lines,
      all_fields,
      std::string("000-000 = CRT\n001-000 = 80\n002-000 = a\0b\n003-000 = c\n999-999\n", 60),
      "000-000 = CRT\n001-000 = ../../etc/passwd\n002-000 = x\n003-000 = y\n",
      "000-000 = CRT\n001-000 = -99999999999999999999\n002-000 = x\n003-000 = y\n",
  };
  for (const std::string& content : cases) {
    FieldMap map;
    // A request that fails to read leaves no answer; only what is written is checked below.
    if (!ReadAsRequest(content, map)) continue;
    // A response is written only when the status is in place and the request goes on, as the
    // worker does.
    if (WriteStatus(map, out_, 8)) {
      ASSERT_TRUE(WriteResponse(map, out_, 8));
    }
  }
  std::vector<std::string> top;
  for (const auto& entry : fs::directory_iterator(temp_.path()))
    top.push_back(entry.path().filename());
  std::sort(top.begin(), top.end());
  // No answer lands beside "in" and "out", whatever the request number held.
  EXPECT_EQ(top, (std::vector<std::string>{"in", "out"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(in_), fs::directory_iterator()), 1);
  for (const std::string& name : OutputNames()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(IsAnswerName(name));
    ASSERT_TRUE(fs::is_regular_file(out_ + name));
    std::string bytes = testing::ReadFile(out_ + name);
    EXPECT_TRUE(IsAnswerText(bytes)) << bytes.substr(0, 200);
  }
  // The 10000-line and all-fields requests still get their responses.
  EXPECT_TRUE(testing::Exists(out_ + "00000077.rsp"));
  EXPECT_TRUE(testing::Exists(out_ + "00000078.rsp"));
}

}  // namespace
}  // namespace zemb
