#include "zemb/integrity/cheque_validation.h"

#include <cstring>
#include <string>

#include "zemb/core/errors.h"
#include "zemb/integrity/conversions.h"

namespace zemb {

namespace {

enum ChequeFailure {
  kMissingData = 1,
  kBadCmc7 = 2,
  kBadCheckDigits = 3,
  kBadChequeNumber = 4,
  kOtherAccount = 5,
  kBadChequeCount = 6,
};

[[noreturn]] void Fail(ChequeFailure code) {
  static constexpr const char* kMessages[] = {
      "",
      "*ZEMB* Faltam dados do cheque",
      "*ZEMB* CMC7 invalido",
      "*ZEMB* Digitos verificadores invalidos",
      "*ZEMB* Numero de Cheques errado",
      "*ZEMB* Cheques de Contas Diferentes",
      "*ZEMB* Quantidade de Cheques errado",
  };
  throw Erro(kMessages[code]);
}

int DigitValue(char c) { return static_cast<unsigned char>(c) - '0'; }

char FirstCharacter(const std::string& text) { return text.empty() ? '\0' : text[0]; }

// The expected C1: check digit of clearing code, bank and branch.
char ExpectedC1(const char* account_text, const char* bank) {
  int r = Mod11Remainder(account_text, 10);
  if (r >= 2) return static_cast<char>('0' + (11 - r));
  if (r == 1) return '0';
  return std::memcmp(bank, "031", 3) == 0 ? '1' : '0';
}

// The expected C3: check digit of the cheque number.
char ExpectedC3(const char* cheque_number) {
  int r = Mod11Remainder(cheque_number, 6);
  return r < 2 ? '0' : static_cast<char>('0' + (11 - r));
}

}  // namespace

char Mod10CheckDigit(const char* digits, int count) {
  int sum = 0;
  int weight = 2;
  for (int i = count - 1; i >= 0; --i) {
    int product = DigitValue(digits[i]) * weight;
    if (product >= 10) product -= 9;
    sum += product;
    weight = weight == 2 ? 1 : 2;
  }
  int remainder = ((sum % 10) + 10) % 10;
  return static_cast<char>('0' + (10 - remainder) % 10);
}

int Mod11Remainder(const char* digits, int count) {
  int sum = 0;
  int weight = 2;
  for (int i = count - 1; i >= 0; --i) {
    sum += DigitValue(digits[i]) * weight;
    weight = weight == 9 ? 2 : weight + 1;
  }
  // Non-digit characters can make the sum negative; keep the result 0 to 10.
  return ((sum % 11) + 11) % 11;
}

void ValidateCheque(uint8_t* record, size_t record_size, const std::vector<FieldEntry>& entries,
                    int position) {
  // The count of cheques, and room for that many in the record.
  if (record_size <= kChequeCountOffset) Fail(kBadChequeNumber);
  const int n = record[kChequeCountOffset];
  if (n > kMaxCheques) Fail(kBadChequeNumber);
  if (record_size < kChequeEntriesOffset + static_cast<size_t>(kChequeEntryLength) * n) {
    Fail(kBadChequeNumber);
  }

  // Fields 043 to 048 of one occurrence, n entries apart.
  if (position < 0 || static_cast<size_t>(position) >= entries.size()) Fail(kMissingData);
  const FieldEntry* fields[6];
  for (int i = 0; i < 6; ++i) {
    size_t at = static_cast<size_t>(position) + static_cast<size_t>(i) * n;
    if (at >= entries.size()) Fail(kMissingData);
    const FieldEntry& entry = entries[at];
    if (entry.field != 43 + i || entry.occurrence != entries[position].occurrence)
      Fail(kMissingData);
    fields[i] = &entry;
  }

  // The CMC-7 line and its three check digits.
  const std::string& line = fields[0]->text;
  if (line.size() < kCmc7Length) Fail(kBadCmc7);
  const char* cmc7 = line.c_str();
  if (Mod10CheckDigit(cmc7, 7) != cmc7[18] || Mod10CheckDigit(cmc7 + 8, 10) != cmc7[7] ||
      Mod10CheckDigit(cmc7 + 19, 10) != cmc7[29]) {
    Fail(kBadCmc7);
  }

  // Account text: clearing code, bank, branch, C1, "00", account, C2.
  const char c1 = FirstCharacter(fields[3]->text);
  const char c2 = FirstCharacter(fields[4]->text);
  const char c3 = FirstCharacter(fields[5]->text);
  char account[25];
  std::memcpy(account, cmc7 + 8, 3);
  std::memcpy(account + 3, cmc7, 3);
  std::memcpy(account + 6, cmc7 + 3, 4);
  account[10] = c1;
  account[11] = '0';
  account[12] = '0';
  std::memcpy(account + 13, cmc7 + 19, 10);
  account[23] = c2;
  account[24] = '\0';
  // Cheque text: "0", cheque number, C3.
  char cheque[9];
  cheque[0] = '0';
  std::memcpy(cheque + 1, cmc7 + 11, 6);
  cheque[7] = c3;
  cheque[8] = '\0';

  // C1 and C3 are recomputed from the line: a typing error shows here.
  if (c1 != ExpectedC1(account, cmc7) || c3 != ExpectedC3(cmc7 + 11)) Fail(kBadCheckDigits);

  // Cheque 1 sets the account block; the others must match it in
  // clearing code, bank, branch and account (not in C1 or C2).
  uint8_t packed[kAccountBlockLength];
  PackDigits(packed, account, kAccountBlockLength);
  uint8_t* block = record + kAccountBlockOffset;
  const long long s = static_cast<long long>(entries[position].occurrence) - 1;
  if (s == 0) {
    std::memcpy(block, packed, sizeof packed);
  } else {
    if (s < 0 || s >= n) Fail(kBadChequeCount);
    bool same = std::memcmp(packed, block, 5) == 0 && (packed[6] & 0x0F) == (block[6] & 0x0F) &&
                std::memcmp(packed + 7, block + 7, 4) == 0 &&
                (packed[11] & 0xF0) == (block[11] & 0xF0);
    if (!same) Fail(kOtherAccount);
  }

  // The cheque's own entry: the cheque text, then fields 044 and 045 packed.
  uint8_t* entry = record + kChequeEntriesOffset + static_cast<size_t>(kChequeEntryLength) * s;
  PackDigits(entry, cheque, 4);
  PackDigits(entry + 4, fields[1]->text.c_str(), 6);
  PackDigits(entry + 10, fields[2]->text.c_str(), 4);
}

}  // namespace zemb
