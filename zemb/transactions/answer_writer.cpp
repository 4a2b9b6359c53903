#include "zemb/transactions/answer_writer.h"

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <cstdio>
#include <strings.h>

#include "zemb/core/event_log.h"
#include "zemb/core/file_error_text.h"
#include "zemb/core/housekeeping.h"
#include "zemb/platform/file_writing.h"
#include "zemb/platform/files.h"
#include "zemb/platform/flush.h"
#include "zemb/platform/last_error.h"
#include "zemb/platform/printf_format.h"
#include "zemb/transactions/output_room.h"

namespace zemb {
namespace {

constexpr size_t kMaxTextLength = 248;
constexpr int kMessageField = 30;  // a negative answer's or the host's text

// Appends printf output to `out`, at whatever length.
void AppendFormat(std::string& out, const char* format, ...) ZEMB_PRINTF_FORMAT(2, 3);
void AppendFormat(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    size_t old_size = out.size();
    out.resize(old_size + static_cast<size_t>(length) + 1);
    std::vsnprintf(out.data() + old_size, static_cast<size_t>(length) + 1, format, args);
    out.resize(old_size + static_cast<size_t>(length));
  }
  va_end(args);
}

// The cause of the last failure logged; 0 once a write succeeds again. A
// failure is logged when its cause differs, so an output directory that stays
// full or unwritable does not fill the log with one line per retry.
std::atomic<int> last_logged_cause{0};

// Makes a failure's telling to OutputRoom and its logging one step: workers
// failing at once in one directory log its shortage once.
std::mutex& FailureLock() {
  static std::mutex lock;
  return lock;
}

// Why an answer file is not in place: `cause` 0 when a hook abandoned it.
struct Failure {
  int cause = 0;
  std::string path;
  bool at_rename = false;
  bool at_flush = false;  // writing it to the device failed
};

// A failure is logged when its cause differs from the last one, and when it
// starts a shortage of room in its directory (OutputRoom).
void ReportFailure(const Failure& failure, bool starts_shortage) {
  if (last_logged_cause.exchange(failure.cause) != failure.cause || starts_shortage) {
    GravaLog(failure.at_flush ? "*** Erro ao gravar %s: %s" : "*** Erro ao criar %s: %s",
             failure.path.c_str(), FileErrorText(failure.cause).c_str());
  }
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of(platform::kPathSeparators);
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Creates "<n>.tmp" afresh (a stale one, or whatever else holds the name, is
// removed as itself), writes `bytes` to the device and moves it onto
// `target`; with AnswerFlush::kAll the directory's names follow it to the
// device. On failure nothing is left under "<n>.tmp", and nothing under
// `target` unless only the directory's flush failed: the file in place then
// holds `bytes`, but its name may not be on the device, so it is not
// placed until written again.
bool PutThroughTemporary(const std::string& temporary, const std::string& target,
                         const std::string& bytes, bool retry, const PlacementHooks* hooks,
                         AnswerFlush flush, Failure& failure) {
  // Whatever holds the name is removed only when it is in the way: most
  // often nothing does, and looking up an absent name is not free everywhere.
  platform::UniqueFd file = platform::CreateNewFile(temporary);
  if (!file.valid()) {
    ForceDelete(temporary);
    file = platform::CreateNewFile(temporary);
  }
  if (!file.valid()) {
    failure = {platform::LastError(), temporary, false};
    return false;
  }
  platform::FileId written;
  if (!platform::WriteAll(file.get(), bytes.data(), bytes.size())) {
    failure = {platform::LastError(), temporary, false, false};
    platform::DeleteFile(temporary);
    return false;
  }
  if (hooks && hooks->before_rename && !hooks->before_rename(temporary)) {
    platform::DeleteFile(temporary);
    return false;
  }
  // A failed flush may have lost the bytes: this file is never renamed.
  if (!platform::SyncFileData(file.get()) || !platform::GetFileId(file.get(), written) ||
      !file.Reset()) {
    failure = {platform::LastError(), temporary, false, true};
    if (hooks && hooks->rename_failed) hooks->rename_failed();
    platform::DeleteFile(temporary);
    return false;
  }
  // A retry logs no renaming failure of its own: the first try did.
  if (!RenameOver(temporary, target, retry ? 0 : -1)) {
    failure = {platform::LastError(), target, true, false};
    if (hooks && hooks->rename_failed) hooks->rename_failed();
    platform::DeleteFile(temporary);
    return false;
  }
  // Someone swapping "<n>.tmp" between creation and renaming would have put
  // their file (or link) in place: remove it, as itself. A name that is
  // already gone held our file: the point of sale takes answers away as soon
  // as they appear.
  platform::SetLastError(0);
  if (!platform::IsFile(target, written) &&
      !platform::LastErrorIs(platform::ErrorKind::kNotFound)) {
    if (hooks && hooks->rename_failed) hooks->rename_failed();
    platform::DeleteFile(target);
    failure = {platform::CodeOf(platform::ErrorKind::kExists), target, true, false};
    return false;
  }
  if (hooks && hooks->after_rename) hooks->after_rename();
  // One flush of the directory for the answers of every worker that renamed
  // there meanwhile; a failed one fails each of them.
  if (flush == AnswerFlush::kAll) {
    const std::string dir = DirectoryOf(target);
    if (!platform::SyncDirectoryShared(dir)) {
      failure = {platform::LastError(), dir, false, true};
      if (hooks && hooks->rename_failed) hooks->rename_failed();
      return false;
    }
  }
  last_logged_cause = 0;
  return true;
}

}  // namespace

std::string AnswerFilePath(const std::string& dir, int width, long long number,
                           const char* extension) {
  std::string path;
  AppendFormat(path, "%s%0*lld.%s", dir.c_str(), width, number, extension);
  return path;
}

bool PutAnswerFile(const std::string& dir, int width, long long number, const char* extension,
                   const std::string& bytes, bool retry, const PlacementHooks* hooks,
                   AnswerFlush flush) {
  Failure failure;
  if (PutThroughTemporary(AnswerFilePath(dir, width, number, "tmp"),
                          AnswerFilePath(dir, width, number, extension), bytes, retry, hooks, flush,
                          failure)) {
    OutputRoom::Writable(dir);
    return true;
  }
  if (failure.cause != 0) {
    std::lock_guard<std::mutex> guard(FailureLock());
    const bool starts =
        OutputRoom::Failed(dir, width, number, bytes.size(), failure.cause, failure.at_rename);
    ReportFailure(failure, starts);
    platform::SetLastError(failure.cause);
  }
  return false;
}

bool ProbeRoom(const OutputRoom::Probe& probe) {
  // What an answer file goes through: created, written, flushed, renamed
  // (to a name of the probe's own, never an answer's), then removed, and
  // its directory flushed.
  const std::string temporary = AnswerFilePath(probe.dir, probe.width, probe.number, "tmp");
  const std::string renamed = AnswerFilePath(probe.dir, probe.width, probe.number, kProbeExtension);
  ForceDelete(temporary);
  platform::UniqueFd file = platform::CreateNewFile(temporary);
  bool room = file.valid();
  bool at_rename = false;
  int cause = room ? 0 : platform::LastError();
  if (room) {
    const std::string bytes(probe.size, ' ');
    room = platform::WriteAll(file.get(), bytes.data(), bytes.size()) &&
           platform::SyncFileData(file.get()) && file.Reset();
    if (!room) cause = platform::LastError();
    file.Reset();
    if (room && !platform::RenameFile(temporary, renamed)) {
      room = false;
      at_rename = true;
      cause = platform::LastError();
    }
    platform::DeleteFile(room ? renamed : temporary);
    if (room && !platform::SyncDirectory(probe.dir)) {
      room = false;
      cause = platform::LastError();
    }
  }
  // A name taken by something else tells nothing of the directory: the
  // requests waiting there may try.
  if (room || !OutputRoom::IsDirectoryWide(cause, at_rename)) {
    OutputRoom::Writable(probe.dir);
    return true;
  }
  OutputRoom::Failed(probe.dir, probe.width, probe.number, probe.size, cause, at_rename);
  return false;
}

std::string ResponseText(const FieldMap& map) {
  std::string bytes;
  for (const FieldEntry& entry : map.entries()) {
    if (entry.field < 0 || entry.field > 999) continue;
    AppendFormat(bytes, "%03d-%03d = ", entry.field, entry.occurrence);
    size_t start = bytes.size();
    bytes.append(entry.text, 0, kMaxTextLength);
    // A value never breaks its line: CR, LF and NUL become blanks. The
    // message of field 030 (the server's or the host's text, which may quote
    // a request's value) carries no control byte at all.
    for (size_t i = start; i < bytes.size(); ++i) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == '\r' || byte == '\n' || byte == '\0' ||
          (entry.field == kMessageField && (byte < 0x20 || byte == 0x7F))) {
        bytes[i] = ' ';
      }
    }
    bytes.append("\r\n");
  }
  return bytes;
}

std::string StatusText(long long number, int width) {
  std::string bytes;
  AppendFormat(bytes, "000-000 = ATV\r\n001-000 = %0*lld\r\n999-999 = \r\n", width, number);
  return bytes;
}

bool PutStatus(const FieldMap& map, const std::string& dir, int width, const PlacementHooks* hooks,
               AnswerFlush flush) {
  return PutAnswerFile(dir, width, map.request_number, "sta", StatusText(map.request_number, width),
                       false, hooks, flush);
}

bool WriteStatus(const FieldMap& map, const std::string& dir, int width) {
  return PutStatus(map, dir, width) && !IsStatusOnly(map);
}

bool IsStatusOnly(const FieldMap& map) {
  return ::strcasecmp(map.command_word.c_str(), "ATV") == 0;
}

bool WriteResponse(const FieldMap& map, const std::string& dir, int width) {
  return PutAnswerFile(dir, width, map.request_number, "rsp", ResponseText(map), false);
}

}  // namespace zemb
