#include "zemb/transactions/answer_room.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/model/field_map.h"
#include "zemb/platform/free_space.h"
#include "zemb/platform/last_error.h"
#include "zemb/platform/never_destroyed.h"
#include "zemb/transactions/answer_writer.h"
#include "zemb/transactions/output_room.h"

namespace zemb {
namespace {

// ResponseText's line: "%03d-%03d = ", the text cut to 248, CR LF.
constexpr size_t kLinePrefix = 10;
constexpr size_t kMaxText = 248;
constexpr size_t kLineEnd = 2;
constexpr uint64_t kAssumedBlock = 4096;
// The longest "%0*lld" of a request number.
constexpr size_t kLongestNumber = 20;

size_t Line(size_t text) { return kLinePrefix + std::min(text, kMaxText) + kLineEnd; }

// The longest text a response field of `def` gets: its type's (the host's
// answer) or a negative answer's (field 003 echoed, 009, 030 the message).
size_t LongestText(const FieldDef& def) {
  size_t text = 0;
  const size_t length = def.byte_length > 0 ? static_cast<size_t>(def.byte_length) : 0;
  switch (def.field_type) {
    case kZeroFilled:
      text = length;
      break;
    case kPackedDigits:
    case kPackedHex:
      text = 2 * length;
      break;
    case kByteValue:
      text = length > 0 ? 3 : 0;
      break;
    case kCharacter:
      text = length > 0 ? 1 : 0;
      break;
    default:
      break;
  }
  if (def.field_number == 30) text = kMaxText;
  if (def.field_number == 3) text = std::max<size_t>(text, 15);
  if (def.field_number == 9) text = std::max<size_t>(text, 2);
  return text;
}

// How long a directory stays without room for one answer and the reserve
// before that is a shortage.
constexpr uint32_t kShortAfterMs = 1000;

// Since when each directory has had no room for one answer.
std::mutex& NoRoomLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, uint32_t>& NoRoomSince() {
  static platform::NeverDestroyed<std::map<std::string, uint32_t>> since;
  return since.get();
}

uint64_t Blocks(uint64_t bytes, uint64_t block) { return (bytes + block - 1) / block * block; }

}  // namespace

size_t LargestResponseSize(int width) {
  const size_t number = Line(std::max<size_t>(static_cast<size_t>(width), kLongestNumber));
  // A negative answer of a request outside the catalogue: 000, 001, 030, 999.
  size_t largest = Line(3) + number + Line(kMaxText) + Line(0);
  for (const TransactionDef& row : TransactionCatalogue) {
    const RecordLayout& layout = row.response_layout;
    std::vector<size_t> lines;
    for (int i = 2; i < layout.entry_count - 1; ++i) {
      const FieldDef& def = layout.entries[i];
      const bool group_entry = layout.HasGroup() && def.in_group == 1;
      const int repeats = group_entry ? std::max(layout.max_repeats, 1) : 1;
      lines.insert(lines.end(), static_cast<size_t>(repeats), Line(LongestText(def)));
    }
    // A map holds 256 entries: 000, 001, 999 and the longest of the rest.
    const size_t room = static_cast<size_t>(FieldMap::kCapacity) - 3;
    if (lines.size() > room) {
      std::partial_sort(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(room),
                        lines.end(), std::greater<size_t>());
      lines.resize(room);
    }
    size_t size = Line(3) + number + Line(0);
    for (size_t line : lines) size += line;
    largest = std::max(largest, size);
  }
  return largest;
}

uint64_t AnswerRoomBytes(uint64_t block_size, int width) {
  const uint64_t block = block_size != 0 ? block_size : kAssumedBlock;
  const uint64_t status = Blocks(StatusText(0, width).size() + kLongestNumber, block);
  const uint64_t response = Blocks(LargestResponseSize(width), block);
  return status + response + std::max(status, response);
}

int64_t ClaimsWithRoom(uint64_t free_bytes, uint64_t answer, uint64_t reserve, int64_t in_flight) {
  if (answer == 0 || free_bytes <= reserve) return 0;
  const auto answers = static_cast<int64_t>(
      std::min<uint64_t>((free_bytes - reserve) / answer, uint64_t{INT64_MAX}));
  return std::max<int64_t>(answers - std::max<int64_t>(in_flight, 0), 0);
}

int64_t ClaimsForRoom(const std::string& dir, int width, uint64_t reserve_bytes, int64_t in_flight,
                      int64_t wanted, size_t waiting) {
  const int saved = platform::LastError();
  platform::FreeSpace space;
  const bool told = platform::FreeSpaceOf(dir, space);
  platform::SetLastError(saved);
  if (!told) {
    OutputRoom::SpaceEnough(dir);
    return wanted;
  }
  const uint64_t answer = AnswerRoomBytes(space.block_size, width);
  if (ClaimsWithRoom(space.available, answer, reserve_bytes, 0) < 1) {
    // A shortage once it lasts kShortAfterMs: a point of sale that takes
    // its answers a moment late does not make one at every claim.
    const uint32_t now = OutputRoom::Now();
    std::lock_guard<std::mutex> guard(NoRoomLock());
    auto [since, first] = NoRoomSince().try_emplace(dir, now);
    if (!first && now - since->second >= kShortAfterMs) {
      OutputRoom::LowOnSpace(dir, space.available / 1024, (answer + reserve_bytes + 1023) / 1024,
                             waiting);
    }
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(NoRoomLock());
    NoRoomSince().erase(dir);
  }
  OutputRoom::SpaceEnough(dir);
  return std::min(wanted, ClaimsWithRoom(space.available, answer, reserve_bytes, in_flight));
}

}  // namespace zemb
