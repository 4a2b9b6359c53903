#include "zemb/core/event_log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "zemb/core/log_text.h"
#include "zemb/platform/file_writing.h"
#include "zemb/platform/files.h"

namespace zemb {
namespace {

constexpr size_t kLineBuffer = 512;  // time stamp + message
constexpr size_t kPathBuffer = 200;  // directory + separator + file name
constexpr size_t kWindowLogBuffer = 1024;
constexpr size_t kMaxMessage = 500;  // without a log directory; longer ones are cut
constexpr size_t kMaxLine = 314;     // time stamp + message, without CR LF; cut beyond
constexpr size_t kStampLength = 13;  // "hh:mm:ss.mmm "
constexpr char kOverflow[] = "Estouro do Buffer de GravaLog!";  // a format that fails

std::mutex log_directory_lock;
std::string log_directory;

std::mutex log_lock;  // keeps the open-write-close of one line whole

std::mutex window_lock;  // the window list's lock
WindowSink window_sink;

std::atomic<platform::LocalTime (*)()> log_clock{nullptr};

platform::LocalTime Now() {
  auto clock = log_clock.load();
  return clock ? clock() : platform::GetLocalTime();
}

}  // namespace

std::string DailyLogName(const platform::LocalTime& date) {
  char name[16];
  std::snprintf(name, sizeof name, "LT%02d%02d%02d.txt", date.day % 100, date.month % 100,
                date.year % 100);
  return name;
}

void SetLogDirectory(std::string_view directory) {
  std::lock_guard<std::mutex> guard(log_directory_lock);
  log_directory.assign(directory);
}

std::string LogDirectory() {
  std::lock_guard<std::mutex> guard(log_directory_lock);
  return log_directory;
}

void AttachWindowSink(WindowSink sink) {
  std::lock_guard<std::mutex> guard(window_lock);
  window_sink = std::move(sink);
}

void DetachWindowSink() {
  std::lock_guard<std::mutex> guard(window_lock);
  window_sink = nullptr;
}

void SetLogClockForTesting(platform::LocalTime (*clock)()) { log_clock.store(clock); }

void WindowLine(const char* text) {
  std::lock_guard<std::mutex> guard(window_lock);
  if (window_sink) window_sink(text);
}

void WindowLog(const char* format, ...) {
  char message[kWindowLogBuffer];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (length < 0) return;
  const size_t formatted = std::min(static_cast<size_t>(length), sizeof message - 1);
  char line[kWindowLogBuffer];
  PrintableLine(std::string_view(message, formatted), formatted == static_cast<size_t>(length),
                line, sizeof line - 1);
  WindowLine(line);
}

bool GravaLog(const char* format, ...) {
  std::string directory = LogDirectory();
  // The message as formatted; what comes from outside is made printable, and
  // an overlong one is cut with a mark, when it is copied into the line.
  char message[kLineBuffer];
  va_list args;
  va_start(args, format);
  const int message_length = std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  if (message_length < 0) {
    WindowLine(kOverflow);
    return false;
  }
  const size_t formatted = std::min(static_cast<size_t>(message_length), sizeof message - 1);
  const std::string_view text(message, formatted);
  const bool complete = formatted == static_cast<size_t>(message_length);
  char line[kLineBuffer];

  if (directory.empty()) {
    PrintableLine(text, complete, line, kMaxMessage);
    WindowLine(line);
    return true;
  }

  platform::LocalTime now = Now();
  const std::string name = DailyLogName(now);
  char path[kPathBuffer];
  int path_length = std::snprintf(path, sizeof path, "%s%c%s", directory.c_str(),
                                  platform::kPathSeparator, name.c_str());
  if (path_length < 0 || static_cast<size_t>(path_length) >= sizeof path) {
    // The directory leaves no room for the file name: nothing can be written.
    WindowLog("Erro ao abrir arquivo %s", name.c_str());
    return false;
  }

  std::snprintf(line, sizeof line, "%02d:%02d:%02d.%03d ", now.hour, now.minute, now.second,
                now.millisecond);
  size_t length =
      kStampLength + PrintableLine(text, complete, line + kStampLength, kMaxLine - kStampLength);
  WindowLine(line + kStampLength - 1);  // the blank after the stamp, then the message
  line[length++] = '\r';
  line[length++] = '\n';

  std::lock_guard<std::mutex> guard(log_lock);
  switch (platform::AppendToFile(path, line, length)) {
    case platform::AppendResult::kOk:
      return true;
    case platform::AppendResult::kOpenFailed:
      WindowLog("Erro ao abrir arquivo %s", name.c_str());
      return false;
    case platform::AppendResult::kWriteFailed:
      WindowLog("Erro ao escrever arquivo %s", path);
      return false;
  }
  return false;
}

}  // namespace zemb
