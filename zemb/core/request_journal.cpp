#include "zemb/core/request_journal.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "zemb/core/event_log.h"
#include "zemb/core/file_error_text.h"
#include "zemb/platform/boot_identity.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/file_writing.h"
#include "zemb/platform/files.h"
#include "zemb/platform/flush.h"
#include "zemb/platform/last_error.h"

namespace zemb {
namespace {

// The file: its header line, "zemb-journal <format>", then entries, each
// "E<length><checksum>\n" (both 8 hex digits: the payload's length and
// Checksum) and the payload: "P <id> <boot> ack-first\n" and the record's
// Encode text (the request's whole record, written while the system ran the
// boot named, by a writer whose callers note acknowledgements first; earlier
// writers wrote no "ack-first") or "F <id>\n" (its end). Format 2 (entries
// naming no boot) is read as well.
constexpr char kHeaderWord[] = "zemb-journal ";
constexpr int kOldestFileFormat = 2;

std::string Header(int format) { return kHeaderWord + std::to_string(format) + "\n"; }

// The format the header of `bytes` names and where the entries start; 0
// when it is no journal's header.
int HeaderFormat(const std::string& bytes, size_t& entries) {
  constexpr size_t word = sizeof kHeaderWord - 1;
  if (bytes.compare(0, word, kHeaderWord) != 0) return 0;
  const size_t newline = bytes.find('\n', word);
  if (newline == std::string::npos || newline == word || newline - word > 6) return 0;
  int format = 0;
  for (size_t i = word; i < newline; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return 0;
    format = format * 10 + (bytes[i] - '0');
  }
  entries = newline + 1;
  return format;
}

constexpr size_t kEntryHead = 18;
constexpr char kAcknowledgedFirst[] = "ack-first";
constexpr char kFreshSuffix[] = ".new";
constexpr size_t kReserveChunk = 64 * 1024;
// A record file of the earlier one-file-per-record journal.
constexpr char kRecordSuffix[] = ".rec";

uint32_t Checksum(const std::string& bytes) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
  return hash;
}

// Control bytes, DEL and '%' as "%XX": one value never spans lines.
std::string Escape(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7F || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool Unescape(const std::string& text, std::string& value) {
  value.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      value += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    char hex[3] = {text[i + 1], text[i + 2], 0};
    char* end = nullptr;
    long byte = std::strtol(hex, &end, 16);
    if (end != hex + 2) return false;
    value += static_cast<char>(byte);
    i += 2;
  }
  return true;
}

bool ParseLong(const std::string& text, long long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  value = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The id of no record: its end tells whether appends work.
constexpr char kNoRecord[] = "0";

std::string Entry(char kind, const std::string& id, const std::string& text,
                  const RequestJournal::Origin& origin = {}) {
  std::string payload = std::string(1, kind) + " " + id;
  if (!origin.boot.empty()) {
    payload += " " + origin.boot;
    if (origin.acknowledged_first) payload += std::string(" ") + kAcknowledgedFirst;
  }
  payload += "\n" + text;
  char head[kEntryHead + 1];
  std::snprintf(head, sizeof head, "E%08zx%08" PRIx32 "\n", payload.size(), Checksum(payload));
  return head + payload;
}

// Reads the entry at `at` of `bytes` into `kind`, `id`, `origin` (its boot
// "" when it names none) and `text` and moves `at` past it; false when no
// whole, intact entry starts there.
bool ReadEntry(const std::string& bytes, size_t& at, char& kind, std::string& id,
               RequestJournal::Origin& origin, std::string& text) {
  if (bytes.size() - at < kEntryHead || bytes[at] != 'E' || bytes[at + kEntryHead - 1] != '\n') {
    return false;
  }
  // Both numbers exactly as Entry prints them.
  unsigned long long length = 0;
  uint32_t sum = 0;
  for (size_t i = 1; i < kEntryHead - 1; ++i) {
    const char c = bytes[at + i];
    const unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                           : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                  : 16u;
    if (digit == 16u) return false;
    if (i <= 8) {
      length = length * 16 + digit;
    } else {
      sum = sum * 16 + digit;
    }
  }
  if (length > bytes.size() - at - kEntryHead) return false;
  const std::string payload = bytes.substr(at + kEntryHead, length);
  const size_t newline = payload.find('\n');
  if (Checksum(payload) != sum || newline == std::string::npos || newline < 3 ||
      payload[1] != ' ') {
    return false;
  }
  kind = payload[0];
  id = payload.substr(2, newline - 2);
  origin = {};
  if (const size_t blank = id.find(' '); blank != std::string::npos) {
    origin.boot = id.substr(blank + 1);
    id.resize(blank);
  }
  if (const size_t blank = origin.boot.find(' '); blank != std::string::npos) {
    origin.acknowledged_first =
        origin.boot.compare(blank + 1, std::string::npos, kAcknowledgedFirst) == 0;
    origin.boot.resize(blank);
  }
  text = payload.substr(newline + 1);
  at += kEntryHead + length;
  return true;
}

// Replays the entries of a journal file's `bytes` from `at` (past the
// header the caller checked) into `records`, and where each was written into
// `origins` (when given); returns where the intact entries end.
size_t ReadEntries(const std::string& bytes, size_t at,
                   std::map<std::string, JournalRecord>& records,
                   std::map<std::string, RequestJournal::Origin>* origins = nullptr) {
  size_t end = at;
  char kind = 0;
  std::string id;
  RequestJournal::Origin origin;
  std::string text;
  while (ReadEntry(bytes, end, kind, id, origin, text)) {
    JournalRecord record;
    if (kind == 'F') {
      records.erase(id);
      if (origins) origins->erase(id);
    } else if (kind == 'P' && RequestJournal::Decode(text, record)) {
      records[id] = std::move(record);
      if (origins) (*origins)[id] = origin;
    } else {
      break;
    }
    at = end;
  }
  return at;
}

}  // namespace

bool RequestJournal::ReadOpenRecords(const std::string& directory,
                                     std::map<std::string, JournalRecord>& records) {
  std::string bytes;
  size_t entries = 0;
  if (!platform::ReadRegularFile(directory + platform::kPathSeparator + kFileName, bytes)) {
    return false;
  }
  const int format = HeaderFormat(bytes, entries);
  if (format < kOldestFileFormat || format > kFormat) return false;
  records.clear();
  ReadEntries(bytes, entries, records);
  return true;
}

RequestJournal::RequestJournal(size_t compact_bytes)
    : compact_bytes_(compact_bytes), flush_([this] {
        std::shared_ptr<platform::UniqueFd> file;
        {
          std::lock_guard<std::mutex> guard(lock_);
          file = file_;
        }
        return platform::SyncFileData(file->get());
      }) {}

std::unique_ptr<RequestJournal> RequestJournal::OpenBeside(const std::string& settings_path,
                                                           size_t compact_bytes,
                                                           const std::optional<std::string>& boot,
                                                           std::string* refusal) {
  std::string why;
  std::unique_ptr<RequestJournal> journal = Open(settings_path, compact_bytes, boot, why);
  if (!journal && refusal != nullptr) *refusal = why;
  return journal;
}

std::unique_ptr<RequestJournal> RequestJournal::Open(const std::string& settings_path,
                                                     size_t compact_bytes,
                                                     const std::optional<std::string>& boot,
                                                     std::string& why) {
  size_t slash = settings_path.find_last_of(platform::kPathSeparators);
  std::string path =
      (slash == std::string::npos ? std::string() : settings_path.substr(0, slash + 1)) +
      kDirectoryName;
  auto journal = std::unique_ptr<RequestJournal>(new RequestJournal(compact_bytes));
  if (!platform::PrivateDirectory::Open(path, journal->directory_)) {
    why = "*** Erro ao abrir " + path + ": " + FileErrorText(platform::LastError());
    GravaLog("%s", why.c_str());
    return nullptr;
  }
  // A writer that has just stopped may hold the lock a moment longer: on
  // Windows the service manager reports a service stopped before its
  // process has ended.
  const uint32_t asked = platform::TickCount();
  for (;;) {
    journal->writer_lock_ = journal->directory_.Lock(kLockName);
    if (journal->writer_lock_.valid() || !platform::LastErrorIs(platform::ErrorKind::kInUse) ||
        platform::TicksSince(asked) >= kLockWaitMs) {
      break;
    }
    platform::Sleep(kLockRetryMs);
  }
  if (!journal->writer_lock_.valid()) {
    if (platform::LastErrorIs(platform::ErrorKind::kInUse)) {
      why = "*** Di\xE1rio de pedidos em uso por outro processo: " + path;
    } else {
      why = "*** Erro ao abrir " + platform::InDirectory(path, kLockName) + ": " +
            FileErrorText(platform::LastError());
    }
    GravaLog("%s", why.c_str());
    return nullptr;
  }
  platform::LocalTime now = platform::GetLocalTime();
  char prefix[64];
  // Fixed widths: ids sort in the order of their claims.
  std::snprintf(prefix, sizeof prefix, "%04d%02d%02d%02d%02d%02d%03d-%010u", now.year, now.month,
                now.day, now.hour, now.minute, now.second, now.millisecond, platform::TickCount());
  journal->prefix_ = prefix;
  journal->boot_ = boot ? *boot : platform::BootIdentity();
  if (!journal->Load(why)) return nullptr;
  return journal;
}

bool RequestJournal::Load(std::string& why) {
  const std::string file_path = path() + platform::kPathSeparator + kFileName;
  std::string bytes;
  size_t converted = 0;
  if (directory_.Read(kFileName, bytes)) {
    size_t entries = 0;
    const int format = HeaderFormat(bytes, entries);
    if (format > kFormat) {
      char line[600];
      std::snprintf(line, sizeof line,
                    "*** Di\xE1rio de pedidos de formato mais novo (%d; esta vers\xE3o l\xEA at\xE9 "
                    "o %d): %s. Para voltar a esta vers\xE3o, rode \"zembd --drain\" com a "
                    "vers\xE3o que o gravou",
                    format, kFormat, file_path.c_str());
      why = line;
      GravaLog("%s", line);
      return false;
    }
    if (format < kOldestFileFormat) {
      why = "*** Di\xE1rio de pedidos desconhecido: " + file_path;
      GravaLog("%s", why.c_str());
      return false;
    }
    const size_t at = ReadEntries(bytes, entries, records_, &origins_);
    // A crash while appending leaves the last entry cut short: ignored.
    if (at < bytes.size()) {
      GravaLog("*** Registro ileg\xEDvel descartado: %s, %zu bytes", file_path.c_str(),
               bytes.size() - at);
    }
    if (format < kFormat) {
      converting_ = true;
      converted = records_.size();
    }
  } else if (!platform::LastErrorIs(platform::ErrorKind::kNotFound)) {
    why = "*** Erro ao ler " + file_path + ": " + FileErrorText(platform::LastError());
    GravaLog("%s", why.c_str());
    return false;
  }
  DropSupersededClaims();
  ConvertRecordFiles(converted_files_);
  converting_ = converting_ || !converted_files_.empty();
  converted_count_ = converted + converted_files_.size();
  std::lock_guard<std::mutex> guard(lock_);
  // A journal that cannot be written yet is rewritten once it can be
  // (CatchUp), as after any failed write; meanwhile no claim is recorded.
  if (!Compact()) ReportFailure(platform::LastError());
  return true;
}

void RequestJournal::EndConversion() {
  // Only once their records are in the new file: a record file left behind
  // would bring back a record ended since.
  for (auto it = converted_files_.begin(); it != converted_files_.end();) {
    if (!directory_.Remove(*it) && !platform::LastErrorIs(platform::ErrorKind::kNotFound)) {
      GravaLog("*** Erro ao remover %s%c%s: %s", path().c_str(), platform::kPathSeparator,
               it->c_str(), FileErrorText(platform::LastError()).c_str());
      rewrite_ = true;  // tried again with the next rewriting
      return;
    }
    it = converted_files_.erase(it);
  }
  converting_ = false;
  GravaLog("Di\xE1rio de pedidos convertido: %zu registros de %s", converted_count_,
           path().c_str());
}

// A claim never acknowledged whose request file a later claim took: its end
// was lost to a power cut (ends are not flushed). Giving it back would give
// back the later request's file.
void RequestJournal::DropSupersededClaims() {
  std::map<std::string, std::string> latest;  // request file -> id of its last claim
  for (const auto& [id, record] : records_) latest[record.request_path] = id;
  std::erase_if(records_, [&](const auto& entry) {
    const bool superseded = entry.second.state == JournalRecord::kClaimed &&
                            latest[entry.second.request_path] != entry.first;
    if (superseded) origins_.erase(entry.first);
    return superseded;
  });
}

// Reads the record files of the earlier journal into `records_` (a record
// the file already holds wins: it is the newer) and names them in
// `converted`; replacements cut short and other leftovers are removed.
void RequestJournal::ConvertRecordFiles(std::vector<std::string>& converted) {
  for (const std::string& name : directory_.List()) {
    if (name == kFileName || name == kLockName) continue;
    if (name == kReserveName) {
      reserve_held_ = true;
      continue;
    }
    if (!EndsWith(name, kRecordSuffix)) {
      directory_.Remove(name);  // a replacement or compaction interrupted
      continue;
    }
    std::string bytes;
    JournalRecord record;
    if (!directory_.Read(name, bytes) || !Decode(bytes, record)) {
      GravaLog("*** Registro ileg\xEDvel descartado: %s%c%s", path().c_str(),
               platform::kPathSeparator, name.c_str());
    } else {
      records_.try_emplace(name.substr(0, name.size() - (sizeof kRecordSuffix - 1)),
                           std::move(record));
    }
    converted.push_back(name);
  }
}

std::string RequestJournal::Encode(const JournalRecord& record) {
  std::string text;
  char line[64];
  std::snprintf(line, sizeof line, "state=%d\n", static_cast<int>(record.state));
  text += line;
  text += "request=" + Escape(record.request_path) + "\n";
  std::snprintf(line, sizeof line, "number=%lld\nwidth=%d\ncode=%d\n", record.number, record.width,
                record.transaction_code);
  text += line;
  text += "echoed=" + Escape(record.echoed) + "\n";
  text += "response=" + Escape(record.response) + "\n";
  text += "placing=" + Escape(record.placing_path) + "\n";
  std::snprintf(line, sizeof line, "sum=%08" PRIx32 "\n", Checksum(text));
  return text + line;
}

bool RequestJournal::Decode(const std::string& bytes, JournalRecord& record) {
  size_t sum_at = bytes.rfind("sum=");
  if (sum_at == std::string::npos || (sum_at > 0 && bytes[sum_at - 1] != '\n')) return false;
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08" PRIx32 "\n", Checksum(bytes.substr(0, sum_at)));
  if (bytes.compare(sum_at + 4, std::string::npos, expected) != 0) return false;

  JournalRecord parsed;
  int seen = 0;
  size_t start = 0;
  while (start < sum_at) {
    size_t end = bytes.find('\n', start);
    std::string line = bytes.substr(start, end - start);
    start = end + 1;
    size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    long long number = 0;
    if (key == "state") {
      if (!ParseLong(value, number) || number < 0 || number > JournalRecord::kPlaced) return false;
      parsed.state = static_cast<JournalRecord::State>(number);
    } else if (key == "request") {
      if (!Unescape(value, parsed.request_path)) return false;
    } else if (key == "number") {
      if (!ParseLong(value, parsed.number)) return false;
    } else if (key == "width") {
      if (!ParseLong(value, number) || number < 1 || number > 64) return false;
      parsed.width = static_cast<int>(number);
    } else if (key == "code") {
      if (!ParseLong(value, number)) return false;
      parsed.transaction_code = static_cast<int>(number);
    } else if (key == "echoed") {
      if (!Unescape(value, parsed.echoed)) return false;
    } else if (key == "response") {
      if (!Unescape(value, parsed.response)) return false;
    } else if (key == "placing") {
      if (!Unescape(value, parsed.placing_path)) return false;
    } else if (key == "file" && seen == 8) {
      // Earlier versions named the placed file by device and inode too.
      unsigned long long device = 0;
      unsigned long long inode = 0;
      if (std::sscanf(value.c_str(), "%llu:%llu", &device, &inode) != 2) return false;
      --seen;
    } else {
      return false;
    }
    ++seen;
  }
  if (seen != 8 || parsed.request_path.empty()) return false;
  record = std::move(parsed);
  return true;
}

void RequestJournal::ReportFailure(int cause) {
  if (last_logged_cause_.exchange(cause) != cause) {
    GravaLog("*** Erro ao gravar %s%c%s: %s", path().c_str(), platform::kPathSeparator, kFileName,
             FileErrorText(cause).c_str());
  }
}

void RequestJournal::ReportSuccess() {
  // Written through a copy while appends fail: the failure goes on.
  if (append_failing_.load()) return;
  if (last_logged_cause_.exchange(0) != 0) {
    GravaLog("Grava\xE7\xE3o retomada em %s%c%s", path().c_str(), platform::kPathSeparator,
             kFileName);
  }
}

std::string RequestJournal::EncodeFile(const std::map<std::string, JournalRecord>& records,
                                       const std::map<std::string, Origin>& origins) {
  std::string bytes = Header(kFormat);
  for (const auto& [id, record] : records) {
    auto origin = origins.find(id);
    bytes += Entry('P', id, Encode(record), origin == origins.end() ? Origin() : origin->second);
  }
  return bytes;
}

bool RequestJournal::Compact() {
  const std::string bytes = EncodeFile(records_, origins_);
  const std::string fresh_name = std::string(kFileName) + kFreshSuffix;
  bool took_reserve = false;
  for (;;) {
    platform::UniqueFd fresh = directory_.OpenAppending(fresh_name, true);
    if (fresh.valid() && platform::WriteAll(fresh.get(), bytes.data(), bytes.size()) &&
        platform::SyncFileData(fresh.get()) && directory_.Rename(fresh_name, kFileName) &&
        directory_.Sync()) {
      file_ = std::make_shared<platform::UniqueFd>(std::move(fresh));
      file_size_ = bytes.size();
      rewrite_ = false;
      // Room enough without it: the reserve is made again.
      if (!took_reserve && !reserve_held_) HoldReserve();
      if (converting_) EndConversion();
      return true;
    }
    const int cause = platform::LastError();
    fresh.Reset();
    directory_.Remove(fresh_name);
    const bool no_room = platform::KindOf(cause) == platform::ErrorKind::kNoSpace ||
                         platform::KindOf(cause) == platform::ErrorKind::kQuotaExceeded;
    if (!no_room || !reserve_held_) {
      rewrite_ = true;
      platform::SetLastError(cause);
      return false;
    }
    // A full disk: the reserve makes the room for the copy.
    directory_.Remove(kReserveName);
    reserve_held_ = false;
    took_reserve = true;
  }
}

bool RequestJournal::HoldReserve() {
  const std::string zeros(kReserveChunk, '\0');
  platform::UniqueFd file = directory_.OpenAppending(kReserveName, true);
  bool held = file.valid();
  for (size_t left = compact_bytes_; held && left > 0;) {
    const size_t chunk = std::min(left, zeros.size());
    held = platform::WriteAll(file.get(), zeros.data(), chunk);
    left -= chunk;
  }
  // Written, not flushed: the room is taken at the write; a crash that loses
  // the reserve loses no record, and the next start makes it again.
  held = file.Reset() && held;
  if (!held) directory_.Remove(kReserveName);
  reserve_held_ = held;
  return held;
}

bool RequestJournal::Append(const std::string& entry) {
  if (!rewrite_) {
    if (platform::WriteAll(file_->get(), entry.data(), entry.size())) {
      append_failing_ = false;
      file_size_ += entry.size();
      // At its limit the file is rewritten with the records as they now
      // stand (this entry's among them); a failure leaves it to the next
      // append.
      if (file_size_ >= compact_bytes_) Compact();
      return true;
    }
    rewrite_ = true;  // the file may end in part of this entry
    // An error (not a full disk, which the reserve is for) is told once,
    // also when the copy below makes it good; its end once an append
    // succeeds again.
    const int cause = platform::LastError();
    if (platform::KindOf(cause) != platform::ErrorKind::kNoSpace &&
        platform::KindOf(cause) != platform::ErrorKind::kQuotaExceeded) {
      ReportFailure(cause);
      append_failing_ = true;
    }
    platform::SetLastError(cause);
    // The records hold this entry's change: a fresh copy of them carries it
    // (on a full disk, with the room of the entries it leaves out).
    return Compact();
  }
  // A copy due since an earlier failure: one that works tells that writes
  // work again.
  if (!Compact()) return false;
  append_failing_ = false;
  return true;
}

bool RequestJournal::Begin(const std::string& request_path, std::string& id) {
  std::vector<std::string> ids;
  id.clear();
  if (!BeginMany({request_path}, ids)) return false;
  id = ids.front();
  return true;
}

bool RequestJournal::BeginMany(const std::vector<std::string>& request_paths,
                               std::vector<std::string>& ids) {
  ids.clear();
  if (request_paths.empty()) return true;
  for (size_t i = 0; i < request_paths.size(); ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "-%012llu", ++next_);
    ids.push_back(prefix_ + number);
  }
  // Undoes the records written so far (each new, so none had a record).
  auto undo = [this, &request_paths, &ids](size_t count) {
    for (size_t i = 0; i < count; ++i) {
      JournalRecord record;
      record.request_path = request_paths[i];
      Restore(ids[i], record, std::nullopt, {});
    }
  };
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < request_paths.size(); ++i) {
      JournalRecord record;
      record.request_path = request_paths[i];
      // In the records before it is appended: a compaction on the way keeps it.
      records_[ids[i]] = record;
      origins_[ids[i]] = {boot_, true};
      if (!Append(Entry('P', ids[i], Encode(record), origins_[ids[i]]))) {
        const int cause = platform::LastError();
        // The file may hold some of them: it is rewritten without them.
        rewrite_ = true;
        undo(i + 1);
        ReportFailure(cause);
        ids.clear();
        return false;
      }
    }
    ticket = flush_.Changed();
  }
  if (!flush_.Wait(ticket)) {
    const int cause = platform::LastError();
    std::lock_guard<std::mutex> guard(lock_);
    rewrite_ = true;
    undo(ids.size());
    ReportFailure(cause);
    ids.clear();
    return false;
  }
  ReportSuccess();
  return true;
}

bool RequestJournal::Update(const std::string& id, const JournalRecord& record) {
  return Write(id, record, true);
}

bool RequestJournal::Note(const std::string& id, const JournalRecord& record) {
  return Write(id, record, false);
}

bool RequestJournal::Write(const std::string& id, const JournalRecord& record, bool flush) {
  std::optional<JournalRecord> before;
  Origin before_origin;
  uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = records_.find(id);
    if (it != records_.end()) {
      before = it->second;
      before_origin = OriginOf(id);
    }
    // In the records before it is appended: a compaction on the way keeps it.
    records_[id] = record;
    origins_[id] = {boot_, true};
    if (!Append(Entry('P', id, Encode(record), origins_[id]))) {
      const int cause = platform::LastError();
      Restore(id, record, before, before_origin);
      ReportFailure(cause);
      return false;
    }
    if (flush) ticket = flush_.Changed();
  }
  if (flush && !flush_.Wait(ticket)) {
    const int cause = platform::LastError();
    std::lock_guard<std::mutex> guard(lock_);
    rewrite_ = true;
    Restore(id, record, before, before_origin);
    ReportFailure(cause);
    return false;
  }
  ReportSuccess();
  return true;
}

void RequestJournal::Restore(const std::string& id, const JournalRecord& record,
                             const std::optional<JournalRecord>& before,
                             const Origin& before_origin) {
  auto it = records_.find(id);
  if (it == records_.end() || !(it->second == record)) return;  // changed since
  if (before) {
    it->second = *before;
    origins_[id] = before_origin;
  } else {
    records_.erase(it);
    origins_.erase(id);
  }
}

RequestJournal::Origin RequestJournal::OriginOf(const std::string& id) const {
  auto it = origins_.find(id);
  return it == origins_.end() ? Origin() : it->second;
}

bool RequestJournal::WrittenThisBoot(const std::string& id) {
  std::lock_guard<std::mutex> guard(lock_);
  return platform::SameBoot(OriginOf(id).boot, boot_);
}

bool RequestJournal::ClaimAloneNeverSent(const std::string& id) {
  std::lock_guard<std::mutex> guard(lock_);
  const Origin origin = OriginOf(id);
  return origin.acknowledged_first && platform::SameBoot(origin.boot, boot_);
}

void RequestJournal::Finish(const std::string& id) {
  std::lock_guard<std::mutex> guard(lock_);
  origins_.erase(id);
  if (records_.erase(id) == 0) return;
  if (Append(Entry('F', id, ""))) {
    ReportSuccess();
  } else {
    ReportFailure(platform::LastError());
  }
}

bool RequestJournal::CatchUp() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!rewrite_ && !append_failing_) return true;
  if (rewrite_ && !Compact()) {
    ReportFailure(platform::LastError());
    return false;
  }
  // Appends failed, made good by copies: one more, the end of no record
  // (which readers pass over), tells whether they work again.
  if (append_failing_ && !Append(Entry('F', kNoRecord, ""))) {
    ReportFailure(platform::LastError());
    return false;
  }
  ReportSuccess();
  return true;
}

bool RequestJournal::Discard(std::string& why) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!records_.empty()) {
    why = std::to_string(records_.size()) + " pedido(s) ainda no di\xE1rio";
    return false;
  }
  // The file is rewritten without the records ended since (their ends are
  // not flushed): a crash now leaves an empty journal, never an old one.
  if (rewrite_ && !Compact()) {
    why = "*** Erro ao gravar " + platform::InDirectory(path(), kFileName) + ": " +
          FileErrorText(platform::LastError());
    return false;
  }
  // Closed first: Windows removes no file open without shared deletion.
  file_.reset();
  rewrite_ = true;
  for (const char* name : {kFileName, kReserveName}) {
    if (!directory_.Remove(name) && !platform::LastErrorIs(platform::ErrorKind::kNotFound)) {
      why = "*** Erro ao remover " + platform::InDirectory(path(), name) + ": " +
            FileErrorText(platform::LastError());
      return false;
    }
  }
  reserve_held_ = false;
  if (!directory_.Sync()) {
    why = "*** Erro ao gravar " + path() + ": " + FileErrorText(platform::LastError());
    return false;
  }
  return true;
}

std::vector<std::pair<std::string, JournalRecord>> RequestJournal::Records() {
  std::lock_guard<std::mutex> guard(lock_);
  return {records_.begin(), records_.end()};
}

size_t RequestJournal::size() {
  std::lock_guard<std::mutex> guard(lock_);
  return file_size_;
}

}  // namespace zemb
