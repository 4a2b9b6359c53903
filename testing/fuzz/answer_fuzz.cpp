// The answer path from the host's bytes on: the framing (prefix, header,
// announced length) over a real socket, unpacking in the transaction's
// response layout, and the response file. The first byte chooses the
// catalogue row; the rest is what the host sends before it closes.

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "testing/fuzz/fuzz_support.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/catalogue/unpack_response.h"
#include "zemb/core/errors.h"
#include "zemb/platform/socket.h"
#include "zemb/transactions/answer_writer.h"
#include "zemb/model/byte_buffer.h"
#include "zemb/model/field_map.h"
#include "zemb/transactions/host_exchange.h"
#include "zemb/transactions/request_message.h"

namespace {

namespace fuzz = zemb::fuzz;
using zemb::FieldMap;
using zemb::RecordLayout;
using zemb::TransactionDef;

// Bytes the host sends ahead of the message header when the row's prefix_length is nonzero; the
// header checks below start after them.
constexpr size_t kPrefix = 40;
// The request number 42, written kWidth digits wide, gives "00000042": the text checked for field
// 001 and the name of the response file.
constexpr int kWidth = 8;
constexpr long long kNumber = 42;

// Hands `bytes` to the server's side of a fresh socket pair and closes the
// host's sending side; returns the server's side, non-blocking.
zemb::platform::Socket HostSends(const uint8_t* bytes, size_t size, zemb::platform::Socket& host) {
  int pair[2];
  FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "socketpair");
  zemb::platform::Socket server(pair[0]);
  host = zemb::platform::Socket(pair[1]);
  // A 1 MiB send buffer lets the whole input go in before anything reads it; a Send that takes
  // nothing fails the run.
  int room = 1 << 20;
  ::setsockopt(host.fd(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = host.Send(bytes + sent, size - sent);
    FUZZ_CHECK(n > 0, "the socket pair took less than the input");
    sent += static_cast<size_t>(n);
  }
  ::shutdown(host.fd(), SHUT_WR);
  // Shutting the host's writing side first means the server reads the input and then end of
  // stream.
  FUZZ_CHECK(server.SetNonBlocking(), "non-blocking");
  return server;
}

// The layout entry index of each unpacked field, in order; fails on a field
// the response layout does not have.
void CheckUnpacked(const FieldMap& map, const TransactionDef& row, bool approved) {
  // Entries 0, 1 and the closing 999-999 are fixed; the rest must follow the layout's order.
  const RecordLayout& layout = row.response_layout;
  FUZZ_CHECK(map.count() >= 3 && map.count() <= FieldMap::kCapacity, "entry count");
  FUZZ_CHECK(map.entry(0).field == 0 && map.entry(0).text == row.command_word, "000");
  FUZZ_CHECK(map.entry(1).field == 1 && map.entry(1).text == "00000042", "001");
  const zemb::FieldEntry& last = map.entry(map.count() - 1);
  FUZZ_CHECK(last.field == 999 && last.occurrence == 999 && last.text.empty(), "999-999");
  // `at` only moves forward and stops on an equal field, so repeated occurrences of one field
  // pass. With layout fields 0, 1, 39, 62, 999, the order 39, 62 passes, while 62, 39 fails
  // because `at` is already past 39. The layout's last entry is never matched.
  int at = 2;
  for (int i = 2; i < map.count() - 1; ++i) {
    const zemb::FieldEntry& e = map.entry(i);
    while (at < layout.entry_count - 1 && layout.entries[at].field_number != e.field) ++at;
    FUZZ_CHECK(at < layout.entry_count - 1,
               "field not in the response layout, or out of order: " + std::to_string(e.field));
    const zemb::FieldDef& def = layout.entries[at];
    // Group fields need an occurrence from 1 to max_repeats; single fields need occurrence 0.
    const bool group = layout.HasGroup() && def.in_group == 1;
    if (group) {
      FUZZ_CHECK(e.occurrence >= 1 && e.occurrence <= layout.max_repeats, "repetition");
    } else {
      FUZZ_CHECK(e.occurrence == 0, "occurrence of a single field");
    }
    // A presence of -1 is refused in an approved answer, and a presence of 1 in a declined one.
    FUZZ_CHECK(!(approved && def.presence == -1) && !(!approved && def.presence == 1),
               "a field of the other answer class: " + std::to_string(e.field));
  }
}

void Unpack(const zemb::ByteBuffer& answer, const TransactionDef& row) {
  // The record follows the header, and its size is the whole area less the header.
  const uint8_t* record = answer.bytes() + zemb::kMessageHeaderSize;
  const size_t record_size = answer.capacity - zemb::kMessageHeaderSize;
  FieldMap map;
  map.request_number = kNumber;
  try {
    zemb::UnpackResponse(map, record, record_size, row, kWidth);
  } catch (const zemb::Erro& e) {
    // The only refusal allowed while unpacking is the one for too many fields.
    FUZZ_CHECK(std::strcmp(e.what(), "*ZEMB* NUMERO DE CAMPOS EXCEDIDO!") == 0, e.what());
    return;
  }
  const size_t c = static_cast<size_t>(row.response_code_offset);
  // The code is the low nibbles of two bytes at response_code_offset: '0','5' gives 0*10+5 = 5. A
  // record too short to hold both bytes gives 0.
  const int code = (c + 1 < record_size) ? (record[c] & 0x0F) * 10 + (record[c + 1] & 0x0F) : 0;
  CheckUnpacked(map, row, zemb::IsApproved(code, row.transaction_code));

  // Clearing the directory first leaves this input's response file as the only one to read.
  fuzz::ClearScratchDir();
  const std::string dir = fuzz::ScratchDir() + "/";
  FUZZ_CHECK(zemb::WriteResponse(map, dir, kWidth), "response written");
  const auto lines = fuzz::CheckAnswerFile(dir + "00000042.rsp");
  // The file has one line per map entry, the 999-999 end line included.
  FUZZ_CHECK(static_cast<int>(lines.size()) == map.count(), "one line per answer field");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte, taken modulo the catalogue's size, picks the row, so every byte value maps to
  // some row.
  const TransactionDef& row = zemb::TransactionCatalogue[data[0] % zemb::kTransactionCount];
  const uint8_t* sent = data + 1;
  const size_t sent_size = size - 1;
  const bool prefixed = row.prefix_length != 0;

  zemb::platform::Socket host;
  zemb::platform::Socket server = HostSends(sent, sent_size, host);
  zemb::ByteBuffer request(16);
  request.used = 16;
  // The answer area holds the layout's longest record plus the header.
  zemb::ByteBuffer answer(static_cast<size_t>(row.response_layout.MaxLength()) +
                          zemb::kMessageHeaderSize);
  size_t length = 0;
  try {
    length = zemb::SendAndReceive(std::move(server), request, answer, 1, prefixed);
  } catch (const zemb::Erro& e) {
    // Any failure to receive must carry the "02 *ZEMB* " message prefix.
    FUZZ_CHECK(std::strncmp(e.what(), "02 *ZEMB* ", 10) == 0, e.what());
    return 0;
  }

  // The record is exactly what the header announced, and what the host sent.
  const size_t header_at = prefixed ? kPrefix : 0;
  FUZZ_CHECK(sent_size >= header_at + zemb::kMessageHeaderSize, "an answer without a header");
  // The length is little-endian in header bytes 5 and 6: 0x10, 0x01 announces 16 + 256 = 272.
  const size_t announced = sent[header_at + 5] + 256u * sent[header_at + 6];
  FUZZ_CHECK(length == announced && answer.used == length, "length differs from the header");
  FUZZ_CHECK(length + zemb::kMessageHeaderSize <= answer.capacity, "record beyond the area");
  FUZZ_CHECK(header_at + zemb::kMessageHeaderSize + length <= sent_size, "more than was sent");
  FUZZ_CHECK(std::memcmp(answer.bytes(), sent + header_at, zemb::kMessageHeaderSize + length) == 0,
             "the answer differs from the host's bytes");
  // The byte just past capacity must still be zero, so nothing was written beyond the area.
  FUZZ_CHECK(answer.data[answer.capacity] == 0, "written past the answer area");
  // An empty record has nothing to unpack.
  if (length > 0) Unpack(answer, row);
  return 0;
}
