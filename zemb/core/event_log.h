#ifndef ZEMB_CORE_EVENT_LOG_H_
#define ZEMB_CORE_EVENT_LOG_H_

#include <functional>
#include <string>
#include <string_view>

#include "zemb/platform/clock.h"
#include "zemb/platform/printf_format.h"

namespace zemb {

// The server's one log function, callable from every thread. Formats like
// printf; the line goes to the daily file "LTddmmyy.txt" of the log directory
// (with a time stamp and CR LF) and to the window list. One event is one
// line: control bytes of the message, but for the line feeds that open it,
// are written as "\xHH", and a line longer than the limit (314 bytes with the
// stamp; 500 without a log directory) is cut and ends in kCutMark
// (PrintableLine, log_text.h). Returns true when the line was written (or,
// without a log directory, shown). Never throws. Texts are Windows-1252
// bytes; nothing else is converted.
bool GravaLog(const char* format, ...) ZEMB_PRINTF_FORMAT(1, 2);

// The name of the daily log file of `date`: "LTddmmyy.txt".
std::string DailyLogName(const platform::LocalTime& date);

// Appends one line to the window list (through the attached sink, if any).
void WindowLine(const char* text);

// Formats into 1024 bytes and passes the result, made printable as
// GravaLog's lines are, to WindowLine.
void WindowLog(const char* format, ...) ZEMB_PRINTF_FORMAT(1, 2);

// The process-wide log directory; empty means no log file. Set by the
// settings load.
void SetLogDirectory(std::string_view directory);
std::string LogDirectory();

// The window list: whoever shows the lines attaches a sink. The sink is
// called under the window list's lock, one line at a time, in order.
// DetachWindowSink returns once no call is in progress; no call follows.
using WindowSink = std::function<void(const char* text)>;
void AttachWindowSink(WindowSink sink);
void DetachWindowSink();

// Replaces the clock of the log's time stamps and file names (tests);
// nullptr restores the local clock.
void SetLogClockForTesting(platform::LocalTime (*clock)());

}  // namespace zemb

#endif  // ZEMB_CORE_EVENT_LOG_H_
