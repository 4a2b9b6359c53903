#ifndef PILOTDESK_DESK_SAMPLES_TEST_H_
#define PILOTDESK_DESK_SAMPLES_TEST_H_

// Requests and answer files shared by the model's and the views' tests, on
// Linux and on Windows (tests only).

#include <string>
#include <vector>

namespace zemb::pilotdesk::testing {

// What the operator types for the shared sample request, and the request file
// every pilotdesk writes for it (a retrieval) under a day-month-year short
// date format with slashes, as in a Brazilian locale.
struct SampleInputs {
  const char* cnpj = " 11.222/0001 ";
  const char* usuario = "operador@exemplo";
  const char* senha = "a=b;c";
  const char* cartao = "";
  const char* autorizacao = "007";
  int year = 2026;
  int month = 3;
  int day = 5;
};
inline const std::string kSampleRetrievalRequest =
    "[RECUPERACAO]\r\n"
    "CNPJ= 11.222/0001 \r\n"
    "LOGIN=operador@exemplo\r\n"
    "SENHA=a=b;c\r\n"
    "CARTAO=\r\n"
    "AUTORIZACAOID=007\r\n"
    "DATA=05/03/2026\r\n"
    "AMBIENTE=0\r\n";

// A retrieval answer with two products (the second without prices) and one
// prescription; a section name in lower case.
inline const std::string kRetrievalAnswer =
    "[AUTORIZACAO]\r\n"
    "CNPJ=11222333000181\r\n"
    "DATA=05/03/2026 10:20:30\r\n"
    "AUTORIZACAOID=54321\r\n"
    "VALORTOTAL=57.30\r\n"
    "PAGAMENTOAVISTA=7.30\r\n"
    "PAGAMENTOCARTAOOUTRO=50.00\r\n"
    "TOTALPRODUTOS=2\r\n"
    "TOTALRECEITAS=1\r\n"
    "[produto0]\r\n"
    "EAN=789001\r\nDESCRICAO=PRIMEIRO\r\nPMC=12.90\r\nPRECOUNITARIO=10.50\r\nQUANTIDADE=2\r\n"
    "[PRODUTO1]\r\n"
    "EAN=789002\r\nDESCRICAO=SEGUNDO\r\nQUANTIDADE=1\r\n"
    "[RECEITA0]\r\n"
    "DATA=01/03/2026\r\nQUANTIDADE=1\r\nCONSELHO=CRM\r\nREGISTRO=123456\r\nUFCONSELHO=SP\r\n";

// Its first eight memo lines.
inline const std::vector<std::string> kRetrievalHeader = {
    "-------------------- CABECALHO -----------------------",
    "Data Hora   .: 05/03/2026 10:20:30",
    "AutorizacaoID: 54321",
    "Valor Total..: 57.30",
    "Pagto A Vista: 7.30",
    "Pafto Outros.: 50.00",
    "Qtde Itens...: 2",
    "",
};

}  // namespace zemb::pilotdesk::testing

#endif  // PILOTDESK_DESK_SAMPLES_TEST_H_
