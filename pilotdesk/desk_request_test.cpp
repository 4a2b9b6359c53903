/*
 * Checks the exact bytes RequestText writes for both request kinds, for typed fields and for empty
 * ones.
 */
#include "pilotdesk/desk_request.h"

#include <gtest/gtest.h>

namespace zemb::pilotdesk {
namespace {

// Values go out exactly as typed: blanks, '=' and ';', empty ones and 8-bit
// text stay as they are.
TEST(RequestTextTest, WritesTheSectionAndSevenLinesAsTyped) {
  RequestFields fields;
  fields.cnpj = " 11.222/0001 ";
  fields.usuario = "jos\xE9@exemplo";
  fields.senha = "a=b;c";
  fields.cartao = "";
  fields.autorizacao = "007";
  fields.data = "05/03/2026";
  const std::string body =
      "CNPJ= 11.222/0001 \r\n"
      "LOGIN=jos\xE9@exemplo\r\n"
      "SENHA=a=b;c\r\n"
      "CARTAO=\r\n"
      "AUTORIZACAOID=007\r\n"
      "DATA=05/03/2026\r\n"
      "AMBIENTE=0\r\n";
  // Only the section line differs between the two kinds; the body, the 8-bit byte \xE9 included,
  // is shared.
  EXPECT_EQ(RequestText(RequestKind::kRetrieval, fields), "[RECUPERACAO]\r\n" + body);
  EXPECT_EQ(RequestText(RequestKind::kConfirmation, fields), "[CONFIRMACAO]\r\n" + body);
}

TEST(RequestTextTest, EmptyFieldsStillGiveEveryLine) {
  // Empty fields still give their keys with nothing after '=', and AMBIENTE=0 stays last.
  EXPECT_EQ(RequestText(RequestKind::kRetrieval, RequestFields{}),
            "[RECUPERACAO]\r\nCNPJ=\r\nLOGIN=\r\nSENHA=\r\nCARTAO=\r\nAUTORIZACAOID=\r\n"
            "DATA=\r\nAMBIENTE=0\r\n");
}

}  // namespace
}  // namespace zemb::pilotdesk
