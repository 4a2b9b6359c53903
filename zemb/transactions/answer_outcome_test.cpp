/*
 * Checks that each stage prefix and both special messages map to their causes, and that any other
 * message, even an empty one, is validation.
 */
#include "zemb/transactions/answer_outcome.h"

#include <gtest/gtest.h>

namespace zemb {
namespace {

TEST(AnswerOutcome, HostExchangeFailuresByTheirMessage) {
  struct Case {
    const char* message;
    NegativeCause cause;
  } cases[] = {
      {"00 *ZEMB* Erro na comunica\xE7\xE3o(Conex\xE3o)", NegativeCause::kConnect},
      {"*ZEMB* Sem endereco IP valido", NegativeCause::kConnect},
      {"01 *ZEMB* Erro na comunica\xE7\xE3o(Envio)", NegativeCause::kSend},
      {"02 *ZEMB* Erro na comunica\xE7\xE3o(Recebimento)", NegativeCause::kReceive},
      {"*ZEMB* NUMERO DE CAMPOS EXCEDIDO!", NegativeCause::kReceive},
      {"*ZEMB* Campo [003-000 = 12a] invalido", NegativeCause::kValidation},
      {"", NegativeCause::kValidation},
  };
  for (const Case& c : cases) {
    // The streamed message names the failing case.
    EXPECT_EQ(CauseOfHostExchangeFailure(c.message), c.cause) << c.message;
  }
}

}  // namespace
}  // namespace zemb
