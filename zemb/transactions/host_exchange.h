#ifndef ZEMB_TRANSACTIONS_HOST_EXCHANGE_H_
#define ZEMB_TRANSACTIONS_HOST_EXCHANGE_H_

#include <cstddef>
#include <cstdint>

#include "zemb/core/server_config.h"
#include "zemb/platform/socket.h"
#include "zemb/model/byte_buffer.h"
#include "zemb/model/field_map.h"

namespace zemb {

// The message counter is the value carried by byte 4 of every message
// header: process-wide, taken and incremented in one atomic step, wrapping
// from 255 to 0, never reset.

// Takes the next counter value. Thread-safe.
uint8_t NextMessageCounter();
// The value the next message will carry, without taking it. Thread-safe.
uint8_t CurrentMessageCounter();

// Carries the request in `map` to the host of `addresses` and puts the
// answer into `map`. The request is completed, validated and packed before
// any connection is made. `answer_timeout` (TOutCnf) bounds the wait for the
// answer and `connect_timeout` (TOutCnx) each connection attempt, both in
// seconds; `name_width` is the width of field 001 in the answer.
// Throws Erro on every failure; the connection is closed on every path.
// REQUIRES: map.catalogue_row is a catalogue row.
void HostExchange(FieldMap& map, AddressGroup& addresses, int answer_timeout, int connect_timeout,
                  int name_width);

// Where the wait for an answer reads the time and waits for the socket: the
// system's monotonic tick count and poll, unless a test scripts them.
class AnswerClock {
 public:
  virtual ~AnswerClock() = default;
  // Milliseconds; compared only by unsigned wrapping subtraction.
  virtual uint32_t Now();
  // As platform::Socket::WaitReadable.
  virtual int WaitReadable(platform::Socket& socket, int timeout_ms);

  static AnswerClock& System();
};

// The time an answer may take: `seconds` (TOutCnf, at least 1) counted from
// `start`, shared by every read of one exchange.
struct AnswerBudget {
  AnswerBudget(int answer_seconds, AnswerClock& answer_clock);

  // Milliseconds left; 0 once the budget is spent.
  int Left() const;

  int seconds;  // also the figure of the time-out log line
  AnswerClock& clock;
  uint32_t start;
};

// Sends the `used` bytes of `request` and receives the answer into `answer`
// (its header at offset 0, its record from offset 8), within answer_timeout
// seconds from the send for header and record together. `prefixed`: a
// 40-byte prefix precedes the answer header. Returns the answer record's
// length L (also stored in answer.used). Closes `socket` on every path;
// throws Erro.
size_t SendAndReceive(platform::Socket socket, ByteBuffer& request, ByteBuffer& answer,
                      int answer_timeout, bool prefixed,
                      AnswerClock& clock = AnswerClock::System());

// Reads exactly `wanted` bytes into `area`, waiting for the non-blocking
// socket to become readable within what is left of `budget`. Returns
// `wanted`. When the budget runs out or the host closes its side first, logs
// the time-out line; on that and on a receive error, closes `socket` and
// throws Erro.
size_t ReceiveExact(platform::Socket& socket, uint8_t* area, size_t wanted, AnswerBudget& budget);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_HOST_EXCHANGE_H_
