/*
 * Tests the check-digit helpers and ValidateCheque. A Request helper builds a zero-filled 300-byte
 * record and a sorted FieldMap of fields 042 to 048, then validates each 043 entry in list order.
 * The cases cover a valid pack, the C1 and C3 remainder branches, bad CMC-7 lines, a second
 * account, missing fields and wrong counts, out-of-range occurrence numbers and positions, and a
 * record shorter than its buffer. Each failure is identified by the exact message text the Erro
 * carries.
 */
#include "zemb/integrity/cheque_validation.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "zemb/core/errors.h"

namespace zemb {
namespace {

using Bytes = std::vector<uint8_t>;

// Each expected text must equal, character for character, the message ValidateCheque throws for
// its failure code.
constexpr const char* kMissing = "*ZEMB* Faltam dados do cheque";
constexpr const char* kBadCmc7 = "*ZEMB* CMC7 invalido";
constexpr const char* kBadDigits = "*ZEMB* Digitos verificadores invalidos";
constexpr const char* kBadNumber = "*ZEMB* Numero de Cheques errado";
constexpr const char* kOtherAccount = "*ZEMB* Cheques de Contas Diferentes";
constexpr const char* kBadCount = "*ZEMB* Quantidade de Cheques errado";

// Valid lines: bank 341, branch 1234, clearing 018, account 0012345678.
constexpr const char* kLine123 = "341123410180001235200123456782";  // C1 3, C3 6
constexpr const char* kLine124 = "341123400180001245200123456782";  // C1 3, C3 4

// The six texts of one cheque. Fields 043 to 048 take them in the order cmc7, amount, date, c1,
// c2, c3, which differs from the member order here.
struct Cheque {
  std::string cmc7;
  std::string c1;
  std::string c3;
  std::string c2 = "7";
  std::string amount = "150000";
  std::string date = "20261216";
};

// A zero-filled record with the count byte, and the entries as the packer
// sees them: sorted by key. `omit_fields` are left out of the last cheque.
struct Request {
  Bytes record = Bytes(300, 0);
  FieldMap map;

  Request(const std::vector<Cheque>& cheques, int count, const std::vector<int>& omit_fields = {}) {
    // ValidateCheque reads the count from this byte, not from field 042. The 042 entry only keeps
    // the list shaped as the packer builds it.
    record[kChequeCountOffset] = static_cast<uint8_t>(count);
    map.AddText(42, 0, std::to_string(count));
    for (size_t k = 0; k < cheques.size(); ++k) {
      const Cheque& c = cheques[k];
      // Occurrences start at 1, so cheque k is occurrence k+1.
      int occurrence = static_cast<int>(k) + 1;
      const std::string* texts[] = {&c.cmc7, &c.amount, &c.date, &c.c1, &c.c2, &c.c3};
      for (int i = 0; i < 6; ++i) {
        bool omitted = false;
        // An omitted field is dropped only from the last cheque.
        for (int f : omit_fields) omitted |= f == 43 + i && k + 1 == cheques.size();
        if (!omitted) map.AddText(43 + i, occurrence, *texts[i]);
      }
    }
    // Sorting puts all the 043s first, then all the 044s, and so on. That puts one cheque's fields
    // n entries apart, the layout ValidateCheque reads.
    map.SortByKey();
  }

  // Validates every cheque in list order; the first message, or "".
  std::string ValidateAll(size_t record_size = 300) {
    try {
      for (int i = 0; i < map.count(); ++i) {
        // record_size may be smaller than the 300-byte buffer, so a test can check that bytes past
        // it are never touched.
        if (map.entry(i).field == 43) ValidateCheque(record.data(), record_size, map.entries(), i);
      }
    } catch (const Erro& e) {
      return e.what();
    }
    return "";
  }

  Bytes At(size_t offset, size_t length) const {
    // The caller keeps offset plus length within the 300 bytes.
    return Bytes(record.begin() + offset, record.begin() + offset + length);
  }
};

// Entries of n cheques in sorted order (all 043s, then all 044s, ...), the
// last cheque with the given occurrence number.
std::vector<FieldEntry> ChequeEntries(int n, int last_occurrence) {
  // Every cheque gets the same texts, so every cheque matches cheque 1's account.
  const char* texts[] = {kLine123, "150000", "20261216", "3", "7", "6"};
  std::vector<FieldEntry> entries;
  // The 042 entry's key is 42000, which comes before every 043 key.
  entries.push_back(FieldEntry{42000, 42, 0, std::to_string(n)});
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < n; ++k) {
      int occurrence = k == n - 1 ? last_occurrence : k + 1;
      // The key is computed in long long so that an INT_MIN or INT_MAX occurrence does not
      // overflow int arithmetic. The list is already built in sorted order, so the key is never
      // used for ordering here.
      entries.push_back(FieldEntry{static_cast<int32_t>((43 + i) * 1000LL + occurrence), 43 + i,
                                   occurrence, texts[i]});
    }
  }
  return entries;
}

TEST(CheckDigitTest, Mod10AndMod11) {
  EXPECT_EQ(Mod10CheckDigit("3411234", 7), '2');
  EXPECT_EQ(Mod10CheckDigit("0180001235", 10), '1');
  EXPECT_EQ(Mod10CheckDigit("0012345678", 10), '2');
  EXPECT_EQ(Mod10CheckDigit("0000000000", 10), '0');
  // Traced: weight 2 gives 18, which counts as 9; sum 9, remainder 9, and (10 - 9) % 10 gives '1'.
  EXPECT_EQ(Mod10CheckDigit("9", 1), '1');  // 18 counts 9
  // With no digits the sum is 0, and (10 - 0) % 10 gives '0'.
  EXPECT_EQ(Mod10CheckDigit("", 0), '0');
  EXPECT_EQ(Mod11Remainder("0183411234", 10), 8);
  EXPECT_EQ(Mod11Remainder("000123", 6), 5);
  // Traced: 1 times weight 2 is 2, and 2 mod 11 is 2.
  EXPECT_EQ(Mod11Remainder("1", 1), 2);
  // The eight zeros take weights 2 to 9 from the right, and the leading 1 takes weight 2 again,
  // giving 2.
  EXPECT_EQ(Mod11Remainder("100000000", 9), 2);  // weights start again at 2
  // Non-digits never give a negative remainder.
  int r = Mod11Remainder("  ", 2);
  EXPECT_GE(r, 0);
  EXPECT_LE(r, 10);
}

TEST(ValidateChequeTest, OneValidChequeIsPacked) {
  Request request({{kLine123, "3", "6"}}, 1);
  EXPECT_EQ(request.ValidateAll(), "");
  // 52 is kAccountBlockOffset and 12 is kAccountBlockLength.
  EXPECT_EQ(request.At(52, 12),
            (Bytes{0x01, 0x83, 0x41, 0x12, 0x34, 0x30, 0x00, 0x01, 0x23, 0x45, 0x67, 0x87}));
  // Cheque 1's entry sits at kChequeEntriesOffset (64). Its 14 bytes are 4 for the cheque text, 6
  // for 044 and 4 for 045, the lengths ValidateCheque packs.
  EXPECT_EQ(request.At(64, 14), (Bytes{0x00, 0x00, 0x12, 0x36,              // "0", 000123, C3
                                       0x00, 0x00, 0x00, 0x15, 0x00, 0x00,  // 044
                                       0x20, 0x26, 0x12, 0x16}));           // 045
  // Everything after cheque 1's entry stays zero.
  EXPECT_EQ(request.At(78, 300 - 78), Bytes(300 - 78, 0));
}

TEST(ValidateChequeTest, TwoChequesOfOneAccount) {
  Cheque second{kLine124, "3", "4"};
  second.c2 = "9";                     // only C2 differs: same account
  second.amount = "1234567890123456";  // keeps its last 12 digits
  second.date = "7";
  Request request({{kLine123, "3", "6"}, second}, 2);
  EXPECT_EQ(request.ValidateAll(), "");
  EXPECT_EQ(request.At(52 + 11, 1), Bytes{0x87});  // the block keeps cheque 1's C2
  // Cheque 2's entry starts at 64 + 14 = 78.
  EXPECT_EQ(request.At(78, 14), (Bytes{0x00, 0x00, 0x12, 0x44, 0x56, 0x78, 0x90, 0x12, 0x34, 0x56,
                                       0x00, 0x00, 0x00, 0x07}));
}

TEST(ValidateChequeTest, AllZeroLine) {
  // For this all-zero line every check digit and both remainders come out 0. C1 and C3 are
  // therefore '0', and the bank is not "031", so C1 stays '0'.
  Request request({{std::string(30, '0'), "0", "0"}}, 1);
  EXPECT_EQ(request.ValidateAll(), "");
  // Characters after the thirtieth are never read.
  Request extra({{std::string(30, '0') + "trailing", "0", "0"}}, 1);
  EXPECT_EQ(extra.ValidateAll(), "");
}

TEST(ValidateChequeTest, C1AndC3Remainders) {
  const struct {
    const char* name;
    const char* cmc7;
    const char* c1;
    const char* c3;
    const char* result;
  } cases[] = {
      {"bank 031, C1 remainder 0 wants 1", "031000390000000010900000000018", "1", "9", ""},
      {"bank 031, C1 remainder 0 refuses 0", "031000390000000010900000000018", "0", "9",
       kBadDigits},
      {"other bank, C1 remainder 0 wants 0", "001000890000000010100000000018", "0", "9", ""},
      {"other bank, C1 remainder 0 refuses 1", "001000890000000010100000000018", "1", "9",
       kBadDigits},
      {"bank 031, C1 remainder 1 wants 0", "031000990000000010600000000018", "0", "9", ""},
      {"other bank, C1 remainder 1 wants 0", "001000390000000010200000000018", "0", "9", ""},
      {"C1 remainder 10 wants 1", "341123590180001255900123456782", "1", "2", ""},
      {"C3 remainder 0 wants 0", "341123480180001265200123456790", "3", "0", ""},
      {"C3 remainder 1 wants 0", "001000940000000060900000000018", "9", "0", ""},
      {"C3 remainder 10 wants 1", "001000850000000050100000000018", "0", "1", ""},
      {"wrong C3", kLine123, "3", "7", kBadDigits},
      {"wrong C1", kLine123, "4", "6", kBadDigits},
      {"only the first character counts", kLine123, "3xyz", "6 more", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is a single cheque with count 1, so only the check digits can decide the result.
    Request request({{c.cmc7, c.c1, c.c3}}, 1);
    EXPECT_EQ(request.ValidateAll(), c.result);
  }
}

TEST(ValidateChequeTest, BadCmc7Lines) {
  std::string line = kLine123;
  const struct {
    const char* name;
    std::string cmc7;
  } cases[] = {
      {"29 characters", line.substr(0, 29)},
      {"digit 19 wrong", line.substr(0, 18) + "3" + line.substr(19)},
      {"digit 8 wrong", line.substr(0, 7) + "2" + line.substr(8)},
      {"digit 30 wrong", line.substr(0, 29) + "3"},
      {"bank changed", "342" + line.substr(3)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request({{c.cmc7, "3", "6"}}, 1);
    EXPECT_EQ(request.ValidateAll(), kBadCmc7);
    // A bad line is refused before anything is written. The 40 bytes from 52 cover the account
    // block and the first two entries.
    EXPECT_EQ(request.At(52, 40), Bytes(40, 0));
  }
}

TEST(ValidateChequeTest, SecondChequeOfAnotherAccount) {
  const struct {
    const char* name;
    Cheque second;
  } cases[] = {
      {"other branch", {"341123590180001255900123456782", "1", "2"}},
      {"other account digit", {"341123480180001265200123456790", "3", "0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request({{kLine123, "3", "6"}, c.second}, 2);
    EXPECT_EQ(request.ValidateAll(), kOtherAccount);
    // The comparison with cheque 1's block fails before cheque 2's entry at 78 is written.
    EXPECT_EQ(request.At(78, 14), Bytes(14, 0));
  }
}

TEST(ValidateChequeTest, MissingDataAndCounts) {
  Cheque one{kLine123, "3", "6"};
  Cheque two{kLine124, "3", "4"};
  {
    SCOPED_TRACE("count byte 0");
    // With n = 0, every field is looked for at position + i * 0. For i = 1 that finds the 043
    // entry where 044 is expected, so the data counts as missing.
    Request request({one}, 0);
    EXPECT_EQ(request.ValidateAll(), kMissing);
  }
  {
    SCOPED_TRACE("count 1 for two cheques");
    // With n = 1, cheque 1's field 044 is looked for at position 2. That entry is cheque 2's 043,
    // so the data counts as missing.
    Request request({one, two}, 1);
    EXPECT_EQ(request.ValidateAll(), kMissing);
  }
  {
    SCOPED_TRACE("045 of cheque 2 missing fails cheque 1");
    // Without cheque 2's 045, the entries after it shift by one. Cheque 1's 046 is then looked for
    // where cheque 2's 046 stands, and the occurrences differ.
    Request request({one, two}, 2, {45});
    EXPECT_EQ(request.ValidateAll(), kMissing);
    EXPECT_EQ(request.At(52, 40), Bytes(40, 0));
  }
  {
    SCOPED_TRACE("occurrences differ");
    std::vector<FieldEntry> entries = ChequeEntries(1, 1);
    // With one cheque the list is 042, 043, 044, 045, 046, so index 4 is field 046.
    entries[4].occurrence = 2;  // field 046
    Bytes record(300, 0);
    record[kChequeCountOffset] = 1;
    try {
      ValidateCheque(record.data(), record.size(), entries, 1);
      ADD_FAILURE() << "accepted";
    } catch (const Erro& e) {
      EXPECT_STREQ(e.what(), kMissing);
    }
  }
  // Counts above kMaxCheques (12) are refused, up to 255, the largest value the count byte can
  // hold.
  for (int count : {13, 255}) {
    SCOPED_TRACE(count);
    Request request({one}, count);
    EXPECT_EQ(request.ValidateAll(), kBadNumber);
  }
}

// ValidateCheque works out the slot as occurrence - 1 in long long, so INT_MIN cannot overflow.
// The slot must lie in 0 to count - 1: 12 of 12 gives 11 and passes, 13 of 12 gives 12 and is
// refused, 0 of 1 gives -1 and is refused.
TEST(ValidateChequeTest, HostileOccurrenceNumbers) {
  const struct {
    int occurrence;
    int count;
    const char* result;
  } cases[] = {
      {0, 1, kBadCount},
      {-5, 1, kBadCount},
      {2, 1, kBadCount},
      {12, 1, kBadCount},
      {13, 12, kBadCount},
      {999, 12, kBadCount},
      {INT_MIN, 1, kBadCount},
      {INT_MAX, 12, kBadCount},
      {0, 3, kBadCount},
      {12, 12, ""},
      {1, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.occurrence << " of " << c.count);
    std::vector<FieldEntry> entries = ChequeEntries(c.count, c.occurrence);
    Bytes record(300, 0);
    record[kChequeCountOffset] = static_cast<uint8_t>(c.count);
    std::string result;
    try {
      // The earlier cheques first, as the packer does; they pass.
      for (int k = 0; k < c.count; ++k)
        ValidateCheque(record.data(), record.size(), entries, 1 + k);
    } catch (const Erro& e) {
      result = e.what();
    }
    EXPECT_EQ(result, c.result);
    if (*c.result != '\0') {
      // Nothing written beyond the earlier cheques' entries.
      size_t end = 64 + 14 * static_cast<size_t>(c.count - 1);
      EXPECT_EQ(Bytes(record.begin() + end, record.end()), Bytes(record.size() - end, 0));
    }
  }
}

TEST(ValidateChequeTest, BadPositions) {
  Request request({{kLine123, "3", "6"}}, 1);
  // Each of these positions is out of range, or is position 0, which points at the 042 entry.
  // Every one is refused as missing data.
  for (int position : {-1, INT_MIN, request.map.count(), INT_MAX, 0 /* field 042 */}) {
    SCOPED_TRACE(position);
    try {
      ValidateCheque(request.record.data(), request.record.size(), request.map.entries(), position);
      ADD_FAILURE() << "accepted";
    } catch (const Erro& e) {
      EXPECT_STREQ(e.what(), kMissing);
    }
  }
}

TEST(ValidateChequeTest, NeverWritesPastRecordSize) {
  // The record handed over is shorter than the buffer; the tail must stay.
  const struct {
    size_t record_size;
    int count;
    const char* result;
  } cases[] = {
      {0, 1, kBadNumber},  {51, 1, kBadNumber}, {63, 1, kBadNumber},
      {77, 1, kBadNumber}, {78, 1, ""},         {105, 3, kBadNumber},  // 64 + 3 * 14 = 106
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record_size);
    std::vector<Cheque> cheques;
    const Cheque one{kLine123, "3", "6"};
    for (int i = 0; i < c.count; ++i) cheques.push_back(one);
    Request request(cheques, c.count);
    // The tail past the size handed over is filled with 0xEE and must keep that value.
    std::fill(request.record.begin() + c.record_size, request.record.end(), 0xEE);
    // For sizes 0 and 51, the count byte lies past the handed size and stays 0xEE. The size check
    // refuses the record before that byte is read.
    if (c.record_size > kChequeCountOffset)
      request.record[kChequeCountOffset] = static_cast<uint8_t>(c.count);
    EXPECT_EQ(request.ValidateAll(c.record_size), c.result);
    for (size_t i = c.record_size; i < request.record.size(); ++i) {
      ASSERT_EQ(request.record[i], 0xEE) << i;
    }
  }
}

}  // namespace
}  // namespace zemb
