/*
 * Builds a bounded, printable log line in two passes: the first sums each byte's output width to
 * decide on a cut, the second copies bytes or writes escapes while they fit, and a cut line ends
 * in what fits of the mark.
 */
#include "zemb/core/log_text.h"

#include <cstring>

namespace zemb {
namespace {

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

size_t PrintableLine(std::string_view message, bool complete, char* out, size_t limit) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t kept = 0;  // opening line feeds: the server's own
  while (kept < message.size() && message[kept] == '\n') ++kept;
  auto width = [&](size_t i) -> size_t {
    return i >= kept && IsControl(static_cast<unsigned char>(message[i])) ? 4 : 1;
  };

  size_t total = 0;
  for (size_t i = 0; i < message.size(); ++i) total += width(i);
  const size_t mark_length = sizeof kCutMark - 1;
  const bool cut = !complete || total > limit;
  const size_t room = !cut ? limit : limit > mark_length ? limit - mark_length : 0;

  size_t length = 0;
  for (size_t i = 0; i < message.size(); ++i) {
    const size_t w = width(i);
    // An escape that would pass the room is left out whole, with all that follows.
    if (length + w > room) break;
    const auto byte = static_cast<unsigned char>(message[i]);
    if (w == 1) {
      out[length++] = static_cast<char>(byte);
    } else {
      out[length++] = '\\';
      out[length++] = 'x';
      out[length++] = kHex[byte >> 4];
      out[length++] = kHex[byte & 0x0F];
    }
  }
  if (cut) {
    // With limit 3, room is 0 and the mark is cut to "[..".
    const size_t mark = mark_length < limit - length ? mark_length : limit - length;
    std::memcpy(out + length, kCutMark, mark);
    length += mark;
  }
  out[length] = '\0';
  return length;
}

}  // namespace zemb
