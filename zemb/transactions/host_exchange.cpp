#include "zemb/transactions/host_exchange.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/catalogue/unpack_response.h"
#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/last_error.h"
#include "zemb/transactions/host_connection.h"
#include "zemb/transactions/request_message.h"

namespace zemb {

namespace {

std::atomic<uint8_t> message_counter{0};

constexpr size_t kHeaderLength = kMessageHeaderSize;
constexpr size_t kPrefixLength = 40;
constexpr size_t kCounterByte = 4;
// Keeps the budget in milliseconds well inside the 32-bit tick count.
constexpr int kLongestAnswerWait = 24 * 24 * 3600;

constexpr char kSendFailed[] = "01 *ZEMB* Erro na comunica\xE7\xE3o(Envio)";
constexpr char kReceiveFailed[] = "02 *ZEMB* Erro na comunica\xE7\xE3o(Recebimento)";

[[noreturn]] void FailReceive(platform::Socket& socket) {
  socket.Close();
  throw Erro(kReceiveFailed);
}

[[noreturn]] void FailTimedOut(platform::Socket& socket, const AnswerBudget& budget,
                               size_t received) {
  GravaLog("recv TimeOut = %is, Len = %d", budget.seconds, static_cast<int>(received));
  FailReceive(socket);
}

// Hands all of `data` to the socket; a send that takes only part is
// followed by one for the rest. A full send buffer is waited on for room at
// most `wait_ms` each time.
void SendAll(platform::Socket& socket, const uint8_t* data, size_t size, int wait_ms) {
  size_t sent = 0;
  while (sent < size) {
    std::ptrdiff_t n = socket.Send(data + sent, size - sent);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && platform::LastErrorIs(platform::ErrorKind::kInterrupted)) continue;
    if (n < 0 && platform::IsWouldBlock(platform::LastError()) &&
        socket.WaitWritable(wait_ms) > 0) {
      continue;
    }
    socket.Close();
    throw Erro(kSendFailed);
  }
}

}  // namespace

uint8_t NextMessageCounter() { return message_counter.fetch_add(1); }

uint8_t CurrentMessageCounter() { return message_counter.load(); }

uint32_t AnswerClock::Now() { return platform::TickCount(); }

int AnswerClock::WaitReadable(platform::Socket& socket, int timeout_ms) {
  return socket.WaitReadable(timeout_ms);
}

AnswerClock& AnswerClock::System() {
  static AnswerClock clock;
  return clock;
}

// Below one second the wait would end before it starts.
AnswerBudget::AnswerBudget(int answer_seconds, AnswerClock& answer_clock)
    : seconds(std::clamp(answer_seconds, 1, kLongestAnswerWait)),
      clock(answer_clock),
      start(answer_clock.Now()) {}

int AnswerBudget::Left() const {
  const uint32_t limit = static_cast<uint32_t>(seconds) * 1000u;
  const uint32_t elapsed = clock.Now() - start;
  return elapsed >= limit ? 0 : static_cast<int>(limit - elapsed);
}

size_t ReceiveExact(platform::Socket& socket, uint8_t* area, size_t wanted, AnswerBudget& budget) {
  size_t received = 0;
  while (received < wanted) {
    std::ptrdiff_t n = socket.Receive(area + received, wanted - received);
    if (n > 0) {
      received += static_cast<size_t>(n);
      continue;
    }
    // The host closed its side: the answer can no longer complete, so it
    // fails now as it would at the end of the budget.
    if (n == 0) FailTimedOut(socket, budget, received);
    if (platform::LastErrorIs(platform::ErrorKind::kInterrupted)) continue;
    if (!platform::IsWouldBlock(platform::LastError())) FailReceive(socket);
    const int left = budget.Left();
    if (left == 0) FailTimedOut(socket, budget, received);
    if (budget.clock.WaitReadable(socket, left) < 0) FailReceive(socket);
  }
  return received;
}

size_t SendAndReceive(platform::Socket socket, ByteBuffer& request, ByteBuffer& answer,
                      int answer_timeout, bool prefixed, AnswerClock& clock) {
  // A full send buffer is waited on as long as the answer may take; the
  // answer's time counts from the end of the send.
  AnswerBudget budget(answer_timeout, clock);
  SendAll(socket, request.data.data(), request.used, SecondsToMs(budget.seconds));
  budget.start = clock.Now();
  uint8_t* area = answer.data.data();
  const size_t first = prefixed ? kPrefixLength + kHeaderLength : kHeaderLength;
  ReceiveExact(socket, area, first, budget);
  if (prefixed) {
    std::memmove(area, area + kPrefixLength, kHeaderLength);
    // The record area must not keep prefix bytes: a short record would be
    // decoded with them.
    std::memset(area + kHeaderLength, 0, kPrefixLength);
  }

  const size_t length = area[5] + 256u * area[6];
  if (length + kHeaderLength > answer.capacity) {
    GravaLog("TAM_MAX_DADOS ErrNo, TamRsp = %d", static_cast<int>(length));
    FailReceive(socket);
  }
  answer.used = ReceiveExact(socket, area + kHeaderLength, length, budget);
  socket.Close();
  return answer.used;
}

void HostExchange(FieldMap& map, AddressGroup& addresses, int answer_timeout, int connect_timeout,
                  int name_width) {
  const TransactionDef& row = TransactionCatalogue[map.catalogue_row];
  const size_t prefix = static_cast<size_t>(row.prefix_length);

  ByteBuffer request = BuildRequestMessage(map, row, 0);
  // The counter is taken only once the request has packed: a rejected
  // request uses up no value.
  request.data[prefix + kCounterByte] = NextMessageCounter();

  ByteBuffer answer(static_cast<size_t>(row.response_layout.MaxLength()) + kHeaderLength);
  platform::Socket socket = ConnectGroup(addresses, connect_timeout);
  size_t length = SendAndReceive(std::move(socket), request, answer, answer_timeout, prefix != 0);
  if (length > 0) {
    UnpackResponse(map, answer.data.data() + kHeaderLength, answer.capacity - kHeaderLength, row,
                   name_width);
  }
}

}  // namespace zemb
