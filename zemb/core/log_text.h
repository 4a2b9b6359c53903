#ifndef ZEMB_CORE_LOG_TEXT_H_
#define ZEMB_CORE_LOG_TEXT_H_

#include <cstddef>
#include <string_view>

namespace zemb {

// What ends a log line that was cut for length.
inline constexpr char kCutMark[] = "[...]";

// Makes the text of one log line from a formatted message, so that texts from
// outside (file names, request values, host texts) can neither start a line
// of their own nor reach a terminal as control codes: every byte below 0x20
// and 0x7F becomes "\xHH" (two upper-case hex digits), except the line feeds
// that open the message (the server's own texts that start on a new line).
// Bytes 0x80 to 0xFF stay as they are (Windows-1252). When the text would
// pass `limit` bytes, or the message is not `complete` (its formatting was
// already cut), it is cut before an escape, never inside one, and ends in
// kCutMark. Writes at most `limit` bytes and a NUL into `out`; returns the
// length written.
size_t PrintableLine(std::string_view message, bool complete, char* out, size_t limit);

}  // namespace zemb

#endif  // ZEMB_CORE_LOG_TEXT_H_
