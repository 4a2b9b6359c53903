// Request packing over every layout: the first byte chooses the catalogue
// row, the second the message counter and whether the establishment texts
// are known; the rest is the request file.

#include <cstring>
#include <string>

#include "testing/fuzz/fuzz_support.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/errors.h"
#include "zemb/model/field_map.h"
#include "zemb/transactions/request_message.h"
#include "zemb/transactions/request_reader.h"

namespace {

namespace fuzz = zemb::fuzz;
using zemb::MessageHeader;
using zemb::RecordLayout;
using zemb::TransactionDef;

// Rebuilds the expected layout from the row: prefix_length zero bytes, then the header, then the
// record. A prefix of 4 puts the header at byte 4 and the record at 4 + kMessageHeaderSize.
void CheckMessage(const zemb::ByteBuffer& message, const TransactionDef& row, uint8_t counter) {
  const RecordLayout& layout = row.request_layout;
  const size_t prefix = static_cast<size_t>(row.prefix_length);
  const size_t record_at = prefix + zemb::kMessageHeaderSize;
  FUZZ_CHECK(message.used >= record_at && message.used <= message.capacity, "message size");
  // The byte just past capacity must still be zero, so a write beyond the message area shows up
  // here.
  FUZZ_CHECK(message.data[message.capacity] == 0, "written past the message area");
  for (size_t i = 0; i < prefix; ++i) FUZZ_CHECK(message.data[i] == 0, "prefix byte not zero");

  MessageHeader header;
  // The header is copied out rather than cast, because the prefix length can leave it at any
  // offset.
  std::memcpy(&header, message.bytes() + prefix, sizeof header);
  const size_t length = message.used - record_at;
  FUZZ_CHECK(header.RecordLength() == length, "header length differs from the record");
  FUZZ_CHECK(header.one == 1 && header.zero == 0 && header.counter == counter &&
                 header.code == (row.transaction_code & 0xFF) &&
                 header.header_kind == static_cast<uint8_t>(row.header_kind),
             "header bytes");
  FUZZ_CHECK(length >= static_cast<size_t>(layout.FixedLength()) &&
                 length <= static_cast<size_t>(layout.MaxLength()),
             "record longer or shorter than the layout allows: " + std::to_string(length));
  // With a repeating group, the part past the fixed length must be whole strides: fixed 40 and
  // stride 12 allow a record of 64, which holds two repetitions.
  if (layout.HasGroup()) {
    FUZZ_CHECK((length - static_cast<size_t>(layout.FixedLength())) %
                       static_cast<size_t>(layout.repeat_stride) ==
                   0,
               "not a whole number of repetitions");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // With fewer than two bytes there is no row and counter to choose, so the input is skipped.
  if (size < 2) return 0;
  // The modulo maps any byte onto a valid row.
  const TransactionDef& row = zemb::TransactionCatalogue[data[0] % zemb::kTransactionCount];
  const uint8_t counter = data[1];
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  zemb::FieldMap map;
  if (!zemb::ReadRequest(map, fuzz::StreamOf(text))) return 0;
  // The counter's low bit also decides whether establishment texts are present, so both cases are
  // reached across the counter values.
  if (counter & 1) {
    map.establishment_texts[0] = "12345678";
    map.establishment_texts[1] = "123456000000000";
  }
  try {
    const zemb::ByteBuffer message = zemb::BuildRequestMessage(map, row, counter);
    CheckMessage(message, row, counter);
  } catch (const zemb::Erro& e) {
    FUZZ_CHECK(std::strncmp(e.what(), "*ZEMB* ", 7) == 0, e.what());
  }
  return 0;
}
