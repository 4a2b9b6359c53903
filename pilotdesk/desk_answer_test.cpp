/*
 * Tests ReadAnswer, which turns a parsed INI answer into a DeskAnswer: an operator message, a
 * retrieval or confirmation listing of memo lines, or nothing, with an error text when a count
 * cannot be used. Each case parses a literal answer with IniFile::Parse, runs it through a decoder
 * callback, and checks the kind, message, lines and error. The retrieval sample and its eight
 * header lines come from the shared samples header, as in the window tests.
 */
#include "pilotdesk/desk_answer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pilotdesk/desk_samples_test.h"
#include "zemb/platform/profile.h"

namespace zemb::pilotdesk {
namespace {

using Lines = std::vector<std::string>;

// The answer files of these tests are UTF-8 already.
DeskAnswer Read(const std::string& text) {
  // Returning the bytes unchanged keeps the expected values equal to the literal text.
  return ReadAnswer(platform::IniFile::Parse(text),
                    [](std::string_view bytes) { return std::string(bytes); });
}

const std::string& kRetrieval = testing::kRetrievalAnswer;
const Lines& kRetrievalHeader = testing::kRetrievalHeader;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // Only the first occurrence changes, and `from` must be present: find would return npos and
  // replace would throw std::out_of_range.
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(ReadAnswerTest, OperatorMessageComesFirst) {
  struct Case {
    const char* name;
    std::string answer;
    std::string shown;
  };
  // The two messages join in file order as 'Um.' + 'Dois.'. In the last case the key matches in
  // mixed case, and the sample's CNPJ does not turn the answer into a listing.
  const Case cases[] = {
      {"confirmation only", "[CONFIRMACAO]\r\nCNPJ=1\r\nMENSAGEMOPERADOR=Senha inv\u00E1lida\r\n",
       "Senha inv\u00E1lida"},
      {"both joined without a separator",
       "[AUTORIZACAO]\r\nMENSAGEMOPERADOR=Um.\r\n[CONFIRMACAO]\r\nMENSAGEMOPERADOR=Dois.\r\n",
       "Um.Dois."},
      {"beats a retrieval answer", Replaced(kRetrieval, "TOTALRECEITAS=1", "MensagemOperador=Aviso"),
       "Aviso"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeskAnswer answer = Read(c.answer);
    EXPECT_EQ(answer.kind, DeskAnswer::kOperatorMessage);
    EXPECT_EQ(answer.message, c.shown);
    EXPECT_TRUE(answer.lines.empty());
    EXPECT_EQ(answer.error, "");
  }
}

TEST(ReadAnswerTest, RetrievalListsHeaderProductsAndPrescriptions) {
  Lines expected = kRetrievalHeader;
  // After the header come the products rule, six lines per product ending in a blank, the
  // prescriptions rule, and six lines per prescription. The lower-case [produto0] still matches.
  // The second product lacks PMC and PRECOUNITARIO, so both show empty: 8 + 1 + 12 + 1 + 6 = 28
  // lines.
  const Lines rest = {"-------------------- PRODUTOS -----------------------",
                      "EAN.: 789001",
                      "Descricao.: PRIMEIRO",
                      "PMC.......: 12.90",
                      "Pre\u00E7o Unit: 10.50",
                      "Quantidade: 2",
                      "",
                      "EAN.: 789002",
                      "Descricao.: SEGUNDO",
                      "PMC.......: ",
                      "Pre\u00E7o Unit: ",
                      "Quantidade: 1",
                      "",
                      "-------------------- RECEITAS -----------------------",
                      "DATA....: 01/03/2026",
                      "QTDE....: 1",
                      "Conselho: CRM",
                      "Registro: 123456",
                      "UF Conselho: SP",
                      ""};
  expected.insert(expected.end(), rest.begin(), rest.end());
  const DeskAnswer answer = Read(kRetrieval);
  EXPECT_EQ(answer.kind, DeskAnswer::kRetrieval);
  EXPECT_EQ(answer.lines, expected);
  EXPECT_EQ(answer.error, "");
}

TEST(ReadAnswerTest, RetrievalWithoutItemsHasNoPrescriptionRule) {
  const DeskAnswer answer =
      Read("[AUTORIZACAO]\r\nCNPJ=1\r\nTOTALPRODUTOS=0\r\nTOTALRECEITAS=0\r\n");
  // Header keys absent from the file print with empty values, and with no items the list ends at
  // the products rule.
  const Lines expected = {"-------------------- CABECALHO -----------------------",
                          "Data Hora   .: ",
                          "AutorizacaoID: ",
                          "Valor Total..: ",
                          "Pagto A Vista: ",
                          "Pafto Outros.: ",
                          "Qtde Itens...: 0",
                          "",
                          "-------------------- PRODUTOS -----------------------"};
  EXPECT_EQ(answer.lines, expected);
}

TEST(ReadAnswerTest, BothCnpjMakeARetrievalAnswer) {
  // Both sections carry a CNPJ, and the retrieval listing wins.
  const DeskAnswer answer = Read(kRetrieval + "[CONFIRMACAO]\r\nCNPJ=99\r\nTOTALPRODUTOS=0\r\n");
  EXPECT_EQ(answer.kind, DeskAnswer::kRetrieval);
  EXPECT_EQ(Lines(answer.lines.begin(), answer.lines.begin() + 8), kRetrievalHeader);
}

TEST(ReadAnswerTest, ConfirmationMasksThePasswordPerCharacter) {
  const DeskAnswer answer = Read(
      "[CONFIRMACAO]\r\n"
      "CNPJ=11222333000181\r\nLOGIN=op@ex\r\nSENHA=p\u00E1ss\r\nAUTORIZACAOID=54321\r\n"
      "CARDBALANCE=0.00\r\nCARDPAIDVALUE=50.00\r\nPAGAMENTOAVISTA=7.30\r\n"
      "DATAVENDA=05/03/2026\r\nVALORTOTAL=57.30\r\nSTAUTUS=CONFIRMADA\r\n"
      "STATUSCODE=0\r\nSTATUSMENSAGEM=ok\r\nTOTALPRODUTOS=2\r\nRECIBO=R1\r\n"
      "[PRODUTO0]\r\nEAN=789001\r\nDESCRICAO=PRIMEIRO\r\nQUANTIDADE=2\r\n"
      "[PRODUTO1]\r\nEAN=789002\r\nDESCRICAO=SEGUNDO\r\nQUANTIDADE=1\r\n");
  // Fourteen keys appear in a fixed order, each followed by '   .: ', and the file's STAUTUS value
  // appears on the STATUS line. 'páss' is five UTF-8 bytes but four characters, so it shows four
  // asterisks. Each product adds '[PRODUTO.: ' with its EAN, then its three keys: 1 + 14 + 1 + 1 +
  // 8 = 25.
  const Lines expected = {"-------------------[CONFIRMACAO]-----------------------------",
                          "CNPJ   .: 11222333000181",
                          "LOGIN   .: op@ex",
                          "SENHA   .: ****",
                          "AUTORIZACAOID   .: 54321",
                          "CARDBALANCE   .: 0.00",
                          "CARDPAIDVALUE   .: 50.00",
                          "PAGAMENTOAVISTA   .: 7.30",
                          "DATAVENDA   .: 05/03/2026",
                          "VALORTOTAL   .: 57.30",
                          "STATUS   .: CONFIRMADA",
                          "STATUSCODE   .: 0",
                          "STATUSMENSAGEM   .: ok",
                          "TOTALPRODUTOS   .: 2",
                          "RECIBO   .: R1",
                          "",
                          "PRODUTOS",
                          "[PRODUTO.: 789001",
                          "EAN.: 789001",
                          "DESCRICAO.: PRIMEIRO",
                          "QUANTIDADE.: 2",
                          "[PRODUTO.: 789002",
                          "EAN.: 789002",
                          "DESCRICAO.: SEGUNDO",
                          "QUANTIDADE.: 1"};
  EXPECT_EQ(answer.kind, DeskAnswer::kConfirmation);
  EXPECT_EQ(answer.lines, expected);
}

TEST(ReadAnswerTest, NeitherMessageNorCnpjShowsNothing) {
  // An empty CNPJ value counts as no CNPJ, as do an empty file and text outside any section.
  for (const char* text : {"", "[AUTORIZACAO]\r\nCNPJ=\r\nTOTALPRODUTOS=2\r\n", "junk\r\n"}) {
    SCOPED_TRACE(text);
    const DeskAnswer answer = Read(text);
    EXPECT_EQ(answer.kind, DeskAnswer::kNothing);
    EXPECT_TRUE(answer.lines.empty());
  }
}

// The lines before the conversion stay, the rest is not written.
TEST(ReadAnswerTest, BadCountStopsTheDisplayWithAnError) {
  struct Case {
    const char* name;
    std::string answer;
    DeskAnswer::Kind kind;
    size_t lines;
    std::string error;
  };
  // The retrieval cases stop at the eight header lines, before the products rule, so both counts
  // are converted before any row is written; a missing TOTALRECEITAS reads as ''. 99999999999
  // overflows an int and fails as not an integer, while 2000000000 fits but exceeds 10000. The
  // confirmation keeps 17 lines (section line, fourteen keys, blank and PRODUTOS), though the file
  // holds only two keys.
  const Case cases[] = {
      {"products not a number", Replaced(kRetrieval, "TOTALPRODUTOS=2", "TOTALPRODUTOS=dois"),
       DeskAnswer::kRetrieval, 8, "'dois' is not a valid integer value"},
      {"prescriptions missing", Replaced(kRetrieval, "TOTALRECEITAS=1", ""),
       DeskAnswer::kRetrieval, 8, "'' is not a valid integer value"},
      {"trailing text", Replaced(kRetrieval, "TOTALRECEITAS=1", "TOTALRECEITAS=1x"),
       DeskAnswer::kRetrieval, 8, "'1x' is not a valid integer value"},
      {"beyond an int", Replaced(kRetrieval, "TOTALPRODUTOS=2", "TOTALPRODUTOS=99999999999"),
       DeskAnswer::kRetrieval, 8, "'99999999999' is not a valid integer value"},
      {"absurd product count",
       Replaced(kRetrieval, "TOTALPRODUTOS=2", "TOTALPRODUTOS=2000000000"),
       DeskAnswer::kRetrieval, 8, "'2000000000' is more items than can be shown (at most 10000)"},
      {"confirmation, not a whole number", "[CONFIRMACAO]\r\nCNPJ=1\r\nTOTALPRODUTOS=1.5\r\n",
       DeskAnswer::kConfirmation, 17, "'1.5' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DeskAnswer answer = Read(c.answer);
    EXPECT_EQ(answer.kind, c.kind);
    EXPECT_EQ(answer.lines.size(), c.lines);
    EXPECT_EQ(answer.error, c.error);
  }
}

TEST(ReadAnswerTest, SignedCountsAreWholeNumbers) {
  // '+1' reads as one product and '-1' as no prescriptions: 8 + 1 + 6 = 15 lines, with no RECEITAS
  // rule and no error.
  const DeskAnswer answer = Read(Replaced(
      Replaced(kRetrieval, "TOTALPRODUTOS=2", "TOTALPRODUTOS=+1"), "TOTALRECEITAS=1",
      "TOTALRECEITAS=-1"));
  EXPECT_EQ(answer.error, "");
  EXPECT_EQ(answer.lines.size(), 8u + 1u + 6u);  // one product, no prescription rule
}

TEST(ReadAnswerTest, ValuesPassThroughTheDecoder) {
  // The lambda converts Latin-1 to UTF-8. 0xE3 becomes 0xC0 | (0xE3 >> 6) = 0xC3, then 0x80 |
  // (0xE3 & 0x3F) = 0xA3, which matches the expected ã, so the message went through the callback.
  const DeskAnswer answer = ReadAnswer(
      platform::IniFile::Parse("[CONFIRMACAO]\r\nMENSAGEMOPERADOR=Cart\xE3o bloqueado\r\n"),
      [](std::string_view bytes) {
        std::string utf8;
        for (char c : bytes) {
          const auto byte = static_cast<unsigned char>(c);
          if (byte < 0x80) {
            utf8 += c;
          } else {
            utf8 += static_cast<char>(0xC0 | (byte >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
          }
        }
        return utf8;
      });
  EXPECT_EQ(answer.message, "Cart\u00E3o bloqueado");
}

}  // namespace
}  // namespace zemb::pilotdesk
