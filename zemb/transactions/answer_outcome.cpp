/*
 * Sorts a failed host exchange into a cause by its message's prefix, and counts each written
 * answer in the global counters as negative, approved or declined, with its latency since the
 * claim.
 */
#include "zemb/transactions/answer_outcome.h"

#include <cstdlib>
#include <string>

#include "zemb/catalogue/unpack_response.h"
#include "zemb/platform/clock.h"

namespace zemb {
namespace {

// Map key of field 009, the response code.
constexpr int kResponseCodeKey = 9 * 1000;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

NegativeCause CauseOfHostExchangeFailure(std::string_view message) {
  if (StartsWith(message, "00 ") || StartsWith(message, "*ZEMB* Sem endereco IP valido")) {
    return NegativeCause::kConnect;
  }
  if (StartsWith(message, "01 ")) return NegativeCause::kSend;
  if (StartsWith(message, "02 ") || StartsWith(message, "*ZEMB* NUMERO DE CAMPOS EXCEDIDO")) {
    return NegativeCause::kReceive;
  }
  return NegativeCause::kValidation;
}

void CountAnswer(const FieldMap& map, std::optional<NegativeCause> negative, uint32_t claim_tick) {
  const uint32_t now = platform::TickCount();
  // Unsigned subtraction keeps the latency right across a tick count wraparound.
  const uint32_t latency = now - claim_tick;
  ServerCounters& counters = ServerCounters::Global();
  if (negative) {
    counters.Negative(*negative, latency, now);
    return;
  }
  // Stays -1 without field 009, so that answer counts as declined; with several, the last wins.
  int code = -1;
  for (const FieldEntry& entry : map.entries()) {
    if (entry.key == kResponseCodeKey) code = std::atoi(entry.text.c_str());
  }
  if (code >= 0 && IsApproved(code, map.transaction_code)) {
    counters.Approved(latency, now);
  } else {
    counters.Declined(latency, now);
  }
}

}  // namespace zemb
