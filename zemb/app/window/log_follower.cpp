/*
 * Follows a directory's daily event log, returning the whole lines appended since the last poll.
 * Poll picks the file for the local date. On the first call, ReadNew returns at most kBacklogLines
 * of what is already there; later calls return everything new. On a date change, the rest of the
 * old file is read before the new one is taken from offset zero. ReadNew keeps offset_ just after
 * the last complete CRLF line and head_ as the file's first bytes, so a file that shrank or was
 * replaced is read again from its start.
 */
#include "zemb/app/window/log_follower.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "zemb/core/event_log.h"
#include "zemb/platform/files.h"
#include "zemb/platform/last_error.h"

namespace zemb {
namespace {

// Bytes kept from the file's start to tell a replaced file from the one being followed.
constexpr size_t kHeadBytes = 64;
constexpr size_t kStampLength = 12;  // "hh:mm:ss.mmm"

// The bytes of `file` from `offset` on, at most `limit` of them.
bool ReadFrom(std::FILE* file, int64_t offset, int64_t limit, std::string* bytes) {
  // Reads up to `limit` bytes in 16 KiB chunks. A short read means end of file and ends the loop
  // without failing. The result is false only on a failed seek or a stream error.
  bytes->clear();
  if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return false;
  char buffer[16 * 1024];
  while (static_cast<int64_t>(bytes->size()) < limit) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(
        static_cast<int64_t>(sizeof buffer), limit - static_cast<int64_t>(bytes->size())));
    const size_t got = std::fread(buffer, 1, want, file);
    bytes->append(buffer, got);
    if (got < want) break;
  }
  return !std::ferror(file);
}

}  // namespace

LogFollower::LogFollower(std::string directory) : directory_(std::move(directory)) {}

std::string LogFollower::PathFor(const platform::LocalTime& date) const {
  return platform::InDirectory(directory_, DailyLogName(date));
}

std::vector<std::string> LogFollower::Poll(const platform::LocalTime& now) {
  std::vector<std::string> lines;
  const std::string today = PathFor(now);
  // First call: the day's current content, trimmed to the backlog.
  if (!started_) {
    path_ = today;
    ReadNew(&lines, true);
    // Nothing yet: the day's file, once it comes, is read from its start.
    started_ = true;
    return lines;
  }
  if (today != path_) {
    // The last lines of the old day, then the new day from its start.
    ReadNew(&lines, false);
    path_ = today;
    offset_ = 0;
    head_.clear();
  }
  ReadNew(&lines, false);
  return lines;
}

void LogFollower::ReadNew(std::vector<std::string>* lines, bool backlog_only) {
  platform::UniqueFile file;
  const platform::OpenOutcome outcome =
      platform::OpenRegularFile(path_, platform::Links::kRefuse, file);
  // Reset on every call and set only on access denial; a missing file leaves it empty.
  unreadable_.clear();
  if (outcome.kind != platform::OpenOutcome::kOpened) {
    if (outcome.kind == platform::OpenOutcome::kFailed &&
        platform::KindOf(outcome.error) == platform::ErrorKind::kAccessDenied) {
      unreadable_ = path_;
    }
    return;
  }
  platform::FileStamp stamp;
  // If the size cannot be read, nothing changes and the next poll tries again.
  if (!platform::GetOpenFileStamp(file.get(), stamp)) return;
  const auto size = static_cast<int64_t>(stamp.size);

  // Cut shorter, or another file in its place: from its start.
  std::string head;
  if (!head_.empty()) {
    if (!ReadFrom(file.get(), 0, static_cast<int64_t>(head_.size()), &head)) return;
    // A shorter file or different first bytes mean it was truncated or replaced, so it is read
    // again from the start.
    if (size < offset_ || head != head_) {
      offset_ = 0;
      head_.clear();
    }
  } else if (size < offset_) {
    offset_ = 0;
  }
  if (size <= offset_) return;

  int64_t from = offset_;
  bool skip_partial = false;
  // With more than kMaxRead new bytes, only the last kMaxRead are read, and their first line,
  // which may be cut, is dropped.
  if (size - from > kMaxRead) {
    from = size - kMaxRead;
    skip_partial = true;
  }
  std::string bytes;
  if (!ReadFrom(file.get(), from, size - from, &bytes)) return;
  // The head is taken once per file. A file shorter than kHeadBytes gives a shorter head, which is
  // compared at that length next time.
  if (head_.empty()) {
    if (from == 0) {
      head_ = bytes.substr(0, kHeadBytes);
    } else if (!ReadFrom(file.get(), 0, static_cast<int64_t>(kHeadBytes), &head_)) {
      head_.clear();
    }
  }

  std::vector<std::string> found;
  size_t at = 0;
  if (skip_partial) {
    const size_t end = bytes.find("\r\n");
    // If the tail holds no CRLF at all, it is skipped whole and the offset moves to the file's
    // end.
    at = end == std::string::npos ? bytes.size() : end + 2;
  }
  for (size_t end = bytes.find("\r\n", at); end != std::string::npos;
       end = bytes.find("\r\n", at)) {
    found.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  // The offset stops after the last CRLF, so an unfinished line is read again whole later:
  // "a\r\nb" read from 0 gives {"a"} and offset 3.
  offset_ = from + static_cast<int64_t>(at);
  // On the first poll, only the newest kBacklogLines are kept.
  if (backlog_only && found.size() > static_cast<size_t>(kBacklogLines)) {
    found.erase(found.begin(), found.end() - kBacklogLines);
  }
  for (std::string& line : found) lines->push_back(std::move(line));
}

// Drops a leading stamp only when every digit and separator matches and a space follows at index
// 12. The space stays, so "12:34:56.789 ok" gives " ok". The length test comes first so the index
// checks stay within the line.
std::string WithoutTimeStamp(const std::string& line) {
  auto digit = [&](size_t i) { return line[i] >= '0' && line[i] <= '9'; };
  if (line.size() <= kStampLength || line[2] != ':' || line[5] != ':' || line[8] != '.' ||
      line[kStampLength] != ' ') {
    return line;
  }
  for (size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 9u, 10u, 11u}) {
    if (!digit(i)) return line;
  }
  return line.substr(kStampLength);
}

}  // namespace zemb
