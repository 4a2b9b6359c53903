#ifndef ZEMB_TRANSACTIONS_HOST_EXCHANGE_H_
#define ZEMB_TRANSACTIONS_HOST_EXCHANGE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zemb/core/server_config.h"
#include "zemb/platform/socket.h"
#include "zemb/transactions/byte_buffer.h"
#include "zemb/transactions/field_map.h"

namespace zemb {

// The value carried by byte 4 of every message header: process-wide, taken
// and incremented in one atomic step, wrapping from 255 to 0, never reset.
extern std::atomic<uint8_t> MessageCounter;

// Takes the next MessageCounter value. Thread-safe.
uint8_t NextMessageCounter();

// Carries the request in `map` to the host of `addresses` and puts the
// answer into `map`. The request is completed, validated and packed before
// any connection is made. `answerTimeout` (TOutCnf) bounds the wait for the
// answer and `connectTimeout` (TOutCnx) each connection attempt, both in
// seconds; `nameWidth` is the width of field 001 in the answer.
// Throws Erro on every failure; the connection is closed on every path.
// REQUIRES: map.catalogueRow is a catalogue row.
void HostExchange(FieldMap& map, AddressGroup& addresses, int answerTimeout, int connectTimeout,
                  int nameWidth);

// Sends the `used` bytes of `request` and receives the answer into `answer`
// (its header at offset 0, its record from offset 8), within answerTimeout
// seconds for header and record together. `prefixed`: a 40-byte prefix
// precedes the answer header. Returns the answer record's length L (also
// stored in answer.used). Closes `socket` on every path; throws Erro.
size_t SendAndReceive(platform::Socket socket, ByteBuffer& request, ByteBuffer& answer,
                      int answerTimeout, bool prefixed);

// Reads exactly `wanted` bytes into `area`, polling the non-blocking socket
// every 100 ms; each poll spends one of `ticks`. Returns `wanted`. On a
// receive error or when `ticks` runs out, logs, closes `socket` and throws
// Erro. `answerTimeout` is only for the time-out log line.
size_t ReceiveExact(platform::Socket& socket, uint8_t* area, size_t wanted, int& ticks,
                    int answerTimeout);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_HOST_EXCHANGE_H_
