#ifndef ZEMB_TRANSACTIONS_ANSWER_OUTCOME_H_
#define ZEMB_TRANSACTIONS_ANSWER_OUTCOME_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "zemb/core/server_counters.h"
#include "zemb/model/field_map.h"

namespace zemb {

// The cause of a failure raised by HostExchange, from its message: the
// communication stages "00", "01", "02" (connect, send, receive), a group
// without addresses (connect), an answer that does not decode (receive);
// anything else is the request's own validation.
NegativeCause CauseOfHostExchangeFailure(std::string_view message);

// Counts the answer just written for `map` in ServerCounters::Global():
// negative with its cause, else approved or declined by its response code
// (field 009), with the time since `claim_tick` as its latency.
void CountAnswer(const FieldMap& map, std::optional<NegativeCause> negative, uint32_t claim_tick);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_ANSWER_OUTCOME_H_
