/*
 * Checks ReadRequest by writing each request text to a temporary file, reading it into a FieldMap,
 * and comparing the accepted entries, in order, as (field, occurrence, text) triples, along with
 * the values picked out into the map. Most grammar cases are table-driven. Further tests cover the
 * 255-entry cap, long lines split into pieces, binary input and a null stream. NumberOfClaimedName
 * has its own table. On glibc, a stream built with fopencookie fails with EIO at a chosen byte, so
 * that a read error can be told apart from a request that is merely too short.
 */
#include "zemb/transactions/request_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "zemb/catalogue/transaction_catalogue.h"

namespace zemb {
namespace {

// One accepted entry. The defaulted == lets EXPECT_EQ compare whole vectors, and operator<< prints
// a mismatch as "field-occurrence [text]".
struct Line {
  int field;
  int occurrence;
  std::string text;
  friend bool operator==(const Line&, const Line&) = default;
};

std::ostream& operator<<(std::ostream& out, const Line& l) {
  return out << l.field << "-" << l.occurrence << " [" << l.text << "]";
}

class RequestReaderTest : public ::testing::Test {
 protected:
  // Writes `content` to a file and reads it back as a request.
  bool Read(const std::string& content, FieldMap& map) {
    // Every call writes under the same name in dir_, so each case reads only the content given to
    // it.
    std::string path = dir_ / "00000001.log";
    testing::WriteFile(path, content);
    platform::UniqueFile stream(std::fopen(path.c_str(), "rb"));
    // EXPECT rather than ASSERT: a null stream still goes to ReadRequest, which then returns false
    // with an empty map.
    EXPECT_TRUE(stream != nullptr);
    return ReadRequest(map, std::move(stream));
  }

  static std::vector<Line> Lines(const FieldMap& map) {
    std::vector<Line> lines;
    for (const auto& e : map.entries()) {
      // The entry key must equal field*1000 + occurrence: 11-002 gives 11002, and the negative
      // field -01-000 gives -1000.
      EXPECT_EQ(e.key, e.field * 1000 + e.occurrence);
      lines.push_back({e.field, e.occurrence, e.text});
    }
    return lines;
  }

  testing::TempDir dir_;
};

// Expected outcome of one request text: the return value, every accepted entry in order, and the
// three picked values. When transaction_code is 0, catalogue_row must be -1.
struct ReadCase {
  const char* name;
  std::string content;
  bool result;
  std::vector<Line> lines;
  std::string command_word;
  long long request_number;
  int32_t transaction_code;
};

// Some traces: "ABC DEF" keeps "ABC" because %s stops at a blank. "1234-5" is rejected: %03d takes
// "123", then '4' is not '-'. "-01" reads as field -1, since the sign counts toward the width of
// 3. "999-999" needs no '='.
TEST_F(RequestReaderTest, LineGrammar) {
  const ReadCase cases[] = {
      {"five lines",
       "000-000 = CRT\r\n001-000 = 1\r\n011-000 = 31\r\n003-000 = 1500\r\n999-999 = \r\n",
       true,
       {{0, 0, "CRT"}, {1, 0, "1"}, {11, 0, "31"}, {3, 0, "1500"}, {999, 999, ""}},
       "CRT",
       1,
       31},
      {"exactly four lines",
       "000-000 = CRT\r\n001-000 = 1\r\n011-000 = 31\r\n999-999 = \r\n",
       true,
       {{0, 0, "CRT"}, {1, 0, "1"}, {11, 0, "31"}, {999, 999, ""}},
       "CRT",
       1,
       31},
      {"three lines are not enough",
       "000-000 = CRT\r\n001-000 = 1\r\n999-999 = \r\n",
       false,
       {{0, 0, "CRT"}, {1, 0, "1"}, {999, 999, ""}},
       "CRT",
       1,
       0},
      {"value ends at a blank; LF endings",
       "000-000 = CHQ\n001-000 = 2\n040-000 = ABC DEF\n999-999\n",
       true,
       {{0, 0, "CHQ"}, {1, 0, "2"}, {40, 0, "ABC"}, {999, 999, ""}},
       "CHQ",
       2,
       0},
      {"short numbers, no blanks around '='",
       "000-000 = CRT\n001-000 = 3\n12-3=X\n   7-  8 =\tY\n999-999 =\n",
       true,
       {{0, 0, "CRT"}, {1, 0, "3"}, {12, 3, "X"}, {7, 8, "Y"}, {999, 999, ""}},
       "CRT",
       3,
       0},
      {"skipped lines: empty value, no '=', blank, junk, four-digit field",
       "000-000 = CRT\n001-000 = 4\n002-000 = \n003-000\n\n hello\n1234-5 = x\n002 -000 = y\n"
       "004-000 = ok\n999-999 = \n",
       true,
       {{0, 0, "CRT"}, {1, 0, "4"}, {4, 0, "ok"}, {999, 999, ""}},
       "CRT",
       4,
       0},
      {"comment before a field line; next line counts as first",
       "#000-000 = CHQ\n000-000 = crt\n001-000 = 5\n011-000 = 53\n999-999 = \n",
       true,
       {{0, 0, "crt"}, {1, 0, "5"}, {11, 0, "53"}, {999, 999, ""}},
       "crt",
       5,
       53},
      {"field 000 not first keeps the command word empty",
       "001-000 = 6\n000-000 = CRT\n011-000 = 31\n999-999 = \n",
       true,
       {{1, 0, "6"}, {0, 0, "CRT"}, {11, 0, "31"}, {999, 999, ""}},
       "",
       6,
       31},
      {"negative field number",
       "000-000 = CRT\n-01-000 = neg\n001-000 = 7\n999-999 = \n",
       true,
       {{0, 0, "CRT"}, {-1, 0, "neg"}, {1, 0, "7"}, {999, 999, ""}},
       "CRT",
       7,
       0},
      {"end line with a value; nothing read after it",
       "000-000 = CRT\n001-000 = 8\n002-000 = a\n999-999 = end\n003-000 = late\n",
       true,
       {{0, 0, "CRT"}, {1, 0, "8"}, {2, 0, "a"}, {999, 999, "end"}},
       "CRT",
       8,
       0},
      {"end line with another occurrence",
       "000-000 = CRT\n001-000 = 8\n002-000 = a\n999-000\n003-000 = late\n",
       true,
       {{0, 0, "CRT"}, {1, 0, "8"}, {2, 0, "a"}, {999, 0, ""}},
       "CRT",
       8,
       0},
      {"lower-case status request",
       "000-000 = atv\n001-000 = 9\n011-000 = 31\n999-999 = \n",
       true,
       {{0, 0, "atv"}, {1, 0, "9"}, {11, 0, "31"}, {999, 999, ""}},
       "atv",
       9,
       31},
      {"percent signs copied as they are",
       "000-000 = CRT\n001-000 = 10\n030-000 = %s%n%d%%\n999-999 = \n",
       true,
       {{0, 0, "CRT"}, {1, 0, "10"}, {30, 0, "%s%n%d%%"}, {999, 999, ""}},
       "CRT",
       10,
       0},
      {"later picks replace earlier ones; non-number keeps the request number",
       "000-000 = CRT\n001-000 = 11\n001-001 = abc\n011-000 = 31\n011-002 = 20x\n001-002 = -12\n"
       "999-999 = \n",
       true,
       {{0, 0, "CRT"},
        {1, 0, "11"},
        {1, 1, "abc"},
        {11, 0, "31"},
        {11, 2, "20x"},
        {1, 2, "-12"},
        {999, 999, ""}},
       "CRT",
       -12,
       20},
      {"file without a terminator",
       "000-000 = CRT\n001-000 = 12\n002-000 = a\n003-000 = b",
       true,
       {{0, 0, "CRT"}, {1, 0, "12"}, {2, 0, "a"}, {3, 0, "b"}},
       "CRT",
       12,
       0},
      {"empty file", "", false, {}, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FieldMap map;
    EXPECT_EQ(Read(c.content, map), c.result);
    EXPECT_EQ(Lines(map), c.lines);
    EXPECT_EQ(map.command_word, c.command_word);
    EXPECT_EQ(map.request_number, c.request_number);
    EXPECT_EQ(map.transaction_code, c.transaction_code);
    // Ties catalogue_row to the catalogue lookup of the picked code rather than to a fixed row.
    EXPECT_EQ(map.catalogue_row,
              c.transaction_code == 0 ? -1 : FindTransaction(c.transaction_code));
  }
}

// "0031" and "+7abc" both give their leading integer. Twenty-digit values clamp to INT32_MAX and
// INT32_MIN. "x31" gives 0.
TEST_F(RequestReaderTest, PicksOutTransactionAndEstablishment) {
  const struct {
    std::string code;
    std::string index;
    int32_t transaction_code;
    int32_t establishment_index;
  } cases[] = {
      {"31", "3", 31, 3},
      {"0031", "+7abc", 31, 7},
      {"x31", "x", 0, 0},
      {"-5", "-2", -5, -2},
      {"99999999999999999999", "-99999999999999999999", INT32_MAX, INT32_MIN},
      {"287", "9", 287, 9},  // 287 & 0xFF is 31
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    FieldMap map;
    Read("000-000 = CRT\n001-000 = 1\n011-000 = " + c.code + "\n383-000 = " + c.index +
             "\n999-999 = \n",
         map);
    EXPECT_EQ(map.transaction_code, c.transaction_code);
    EXPECT_EQ(map.catalogue_row, FindTransaction(c.transaction_code));
    EXPECT_EQ(map.establishment_index, c.establishment_index);
  }
  // The same map is read twice, so the second read's cleared entries and its row of -1 for code 1
  // show that nothing from the first reading survives.
  FieldMap map;
  Read("000-000 = CRT\n001-000 = 1\n011-000 = 31\n999-999 = \n", map);
  EXPECT_EQ(map.catalogue_row, 2);
  EXPECT_EQ(TransactionCatalogue[map.catalogue_row].transaction_code, 31);
  Read("000-000 = CRT\n001-000 = 1\n011-000 = 1\n999-999 = \n", map);
  EXPECT_EQ(map.catalogue_row, -1);
}

// 301 field lines are offered. Entry 0 is CRT and entries 1 to 254 hold v1 to v254, so v255 and
// later are never read.
TEST_F(RequestReaderTest, StopsAt255Entries) {
  std::string content = "000-000 = CRT\n";
  for (int i = 1; i <= 300; ++i)
    content += "100-" + std::to_string(i % 1000) + " = v" + std::to_string(i) + "\n";
  FieldMap map;
  EXPECT_TRUE(Read(content, map));
  ASSERT_EQ(map.count(), 255);
  EXPECT_EQ(map.entry(254).text, "v254");
}

// The 10000 comment lines add no entries. The cap then stops the 002 lines after 252 of them, and
// field 011, read before the cap, is still picked out.
TEST_F(RequestReaderTest, TenThousandLines) {
  std::string content = "000-000 = CRT\n001-000 = 1\n";
  for (int i = 0; i < 10000; ++i) content += "#comment\n";
  content += "011-000 = 31\n";
  for (int i = 0; i < 10000; ++i) content += "002-000 = x\n";
  FieldMap map;
  EXPECT_TRUE(Read(content, map));
  EXPECT_EQ(map.count(), 255);
  EXPECT_EQ(map.transaction_code, 31);
}

TEST_F(RequestReaderTest, LongLineIsReadInPiecesOf259) {
  // Piece 1: 259 characters of the first line (value cut); piece 2: the next
  // 259 characters, which happen to be a field line; piece 3: the rest.
  std::string first = "040-000 = " + std::string(249, 'A');  // 259 characters
  // Exactly one 259-character piece, so it is scanned as a line of its own. The third piece, 72
  // characters starting with "junk", is rejected, as are all three pieces of the 600 'z' line.
  std::string second = "041-000 = " + std::string(249, 'B');
  std::string third = "junk junk " + std::string(62, 'C');
  std::string line = first + second + third;
  // 259 + 259 + 72.
  ASSERT_EQ(line.size(), 590u);
  FieldMap map;
  EXPECT_TRUE(
      Read("000-000 = CRT\n001-000 = 1\n" + line + "\n" + std::string(600, 'z') + "\n999-999 = \n",
           map));
  EXPECT_EQ(Lines(map), (std::vector<Line>{{0, 0, "CRT"},
                                           {1, 0, "1"},
                                           {40, 0, std::string(249, 'A')},
                                           {41, 0, std::string(249, 'B')},
                                           {999, 999, ""}}));
}

TEST_F(RequestReaderTest, LongFirstLineCommandWordIsKeptWhole) {
  // "000-000 = " plus 248 characters is 258, which fits in one piece, so the whole value reaches
  // command_word.
  std::string word(258 - 10, 'Q');
  FieldMap map;
  EXPECT_TRUE(Read("000-000 = " + word + "\n001-000 = 1\n011-000 = 31\n999-999 = \n", map));
  EXPECT_EQ(map.command_word, word);
  EXPECT_GT(map.command_word.size(), FieldMap::kCommandWordMax);
}

TEST_F(RequestReaderTest, NulBytesAndBinaryGarbage) {
  // The value is scanned as a C string and ends at the NUL: "ab". The line beginning with NUL
  // scans as empty and is rejected.
  std::string nul_inside("002-000 = ab\0cd\n", 16);
  std::string nul_first(
      "\0"
      "003-000 = x\n",
      13);
  std::string garbage;
  // What the garbage yields is not fixed, so the checks below index only from the known ends of
  // the list.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 131 + 7) & 0xFF);
  FieldMap map;
  EXPECT_TRUE(Read("000-000 = CRT\n001-000 = 1\n" + nul_inside + nul_first + garbage +
                       "\n004-000 = \xE7\xE3o\n999-999 = \n",
                   map));
  std::vector<Line> lines = Lines(map);
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[2], (Line{2, 0, "ab"}));
  // Bytes above 127 are copied into the value as they are.
  EXPECT_EQ(lines[lines.size() - 2], (Line{4, 0, "\xE7\xE3o"}));
  EXPECT_EQ(lines.back(), (Line{999, 999, ""}));

  // Pure garbage: nothing accepted, nothing breaks.
  std::string noise;
  // Only the 255-entry bound and a clean return are checked here.
  for (int i = 0; i < 100000; ++i) noise += static_cast<char>((i * 7919 + 13) & 0xFF);
  FieldMap other;
  Read(noise, other);
  EXPECT_LE(other.count(), 255);
}

TEST_F(RequestReaderTest, NullStreamReadsNothing) {
  // This entry must be gone afterwards: the map is cleared even when there is no stream to read.
  FieldMap map;
  map.AddText(1, 0, "old");
  EXPECT_FALSE(ReadRequest(map, platform::UniqueFile()));
  EXPECT_EQ(map.count(), 0);
}

// The number of a claimed request file's name, for an answer whose field
// 001 could not be read.
TEST(ClaimedNameTest, NumberOfClaimedName) {
  // Names are tried both with a directory prefix and bare. The 16-digit name is accepted; the
  // 19-digit one, an empty stem and a missing ".log" are not.
  const std::string dir = std::string("in") + platform::kPathSeparator;
  struct Case {
    std::string path;
    bool named;
    long long number;
  };
  const Case cases[] = {
      {dir + "00000123.log", true, 123},
      {"0000000000000042.log", true, 42},
      {dir + "0000012a.log", false, 0},
      {dir + ".log", false, 0},
      {dir + "00000123", false, 0},
      {dir + "1234567890123456789.log", false, 0},  // beyond a request number's digits
  };
  for (const Case& c : cases) {
    // -1 is only compared for named cases; a refused name may leave `number` as it is.
    long long number = -1;
    EXPECT_EQ(NumberOfClaimedName(c.path, number), c.named) << c.path;
    if (c.named) {
      EXPECT_EQ(number, c.number) << c.path;
    }
  }
}

#ifdef __GLIBC__
// A stream whose reads fail with EIO once `good` bytes of `bytes` are read.
struct FailingSource {
  // Bytes served, in order.
  std::string bytes;
  // How many bytes are served before reads begin to fail.
  size_t good = 0;
  // Read position within `bytes`.
  size_t at = 0;
};

platform::UniqueFile FailingStream(FailingSource& source) {
  cookie_io_functions_t io{};
  io.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
    auto* s = static_cast<FailingSource*>(cookie);
    // Bytes still servable, e.g. 30 bytes, good 18, at 10: 18 - 10 = 8. At 18 this is 0 while
    // bytes remain, giving EIO. With good = size, it is 0 only at the end, and returning 0 reads
    // as end of file.
    const size_t left = std::min(s->good, s->bytes.size()) - std::min(s->at, s->good);
    if (left == 0 && s->at < s->bytes.size()) {
      errno = EIO;
      return -1;
    }
    const size_t n = std::min(size, left);
    std::memcpy(buffer, s->bytes.data() + s->at, n);
    s->at += n;
    return static_cast<ssize_t>(n);
  };
  // `source` must outlive the stream; ReadRequest closes it before each loop pass ends.
  return platform::UniqueFile(fopencookie(&source, "r", io));
}

// A read error is told apart from a request too short to answer: it makes
// the result false whatever was read before it, with its cause.
TEST(RequestReadErrorTest, ReadErrorIsReportedWithItsCause) {
  const std::string request =
      "000-000 = CRT\r\n001-000 = 7\r\n011-000 = 31\r\n383-000 = 0\r\n"
      "004-000 = 100\r\n999-999 = \r\n";
  struct Case {
    const char* name;
    size_t good;  // bytes read before the failure
    bool result;
    int error;
    bool number;  // field 001 was read
  };
  // Offset where field 004 begins. The four lines before it (000, 001, 011, 383) are readable,
  // which alone would make the result true, yet the error still makes it false.
  const size_t after_four = request.find("004-000");
  const Case cases[] = {
      {"at once", 0, false, EIO, false},
      {"within field 001", 18, false, EIO, false},
      {"after four lines", after_four, false, EIO, true},
      {"within the last line", request.size() - 3, false, EIO, true},
      {"never", request.size(), true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingSource source{request, c.good};
    platform::UniqueFile stream = FailingStream(source);
    ASSERT_TRUE(stream);
    FieldMap map;
    // Starts at -1 so the "never" case proves ReadRequest writes 0 rather than leaving the value
    // untouched.
    int error = -1;
    EXPECT_EQ(ReadRequest(map, std::move(stream), &error), c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(HasRequestNumber(map), c.number);
    if (c.number) {
      EXPECT_EQ(map.request_number, 7);
    }
  }
  // A short request that reads to its end is no read error.
  FailingSource short_one{"000-000 = CRT\r\n999-999 = \r\n", 1000};
  FieldMap map;
  int error = -1;
  EXPECT_FALSE(ReadRequest(map, FailingStream(short_one), &error));
  EXPECT_EQ(error, 0);
}
#endif

}  // namespace
}  // namespace zemb
