#ifndef PILOTDESK_ANSWER_SAMPLES_TEST_H_
#define PILOTDESK_ANSWER_SAMPLES_TEST_H_

// Answer files shared by the model's and the views' tests (tests only).

#include <string>
#include <vector>

namespace zemb::pilotdesk::testing {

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

#endif  // PILOTDESK_ANSWER_SAMPLES_TEST_H_
