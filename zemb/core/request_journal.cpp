#include "zemb/core/request_journal.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "zemb/core/event_log.h"
#include "zemb/core/file_error_text.h"
#include "zemb/platform/clock.h"

namespace zemb {
namespace {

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

std::string Suffixed(const std::string& id) { return id + kRecordSuffix; }

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::unique_ptr<RequestJournal> RequestJournal::OpenBeside(const std::string& settings_path) {
  size_t slash = settings_path.rfind('/');
  std::string path =
      (slash == std::string::npos ? std::string() : settings_path.substr(0, slash + 1)) +
      kDirectoryName;
  auto journal = std::unique_ptr<RequestJournal>(new RequestJournal());
  if (!platform::PrivateDirectory::Open(path, journal->directory_)) {
    GravaLog("*** Erro ao abrir %s: %s", path.c_str(), FileErrorText(errno).c_str());
    return nullptr;
  }
  platform::LocalTime now = platform::GetLocalTime();
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%04d%02d%02d%02d%02d%02d%03d-%u", now.year, now.month,
                now.day, now.hour, now.minute, now.second, now.millisecond, platform::TickCount());
  journal->prefix_ = prefix;
  return journal;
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
  std::snprintf(line, sizeof line, "file=%llu:%llu\n", record.placing_device, record.placing_inode);
  text += line;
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
      if (!ParseLong(value, number) || number < 0 || number > JournalRecord::kPlacingStatus)
        return false;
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
    } else if (key == "file") {
      if (std::sscanf(value.c_str(), "%llu:%llu", &parsed.placing_device, &parsed.placing_inode) !=
          2) {
        return false;
      }
    } else {
      return false;
    }
    ++seen;
  }
  if (seen != 9 || parsed.request_path.empty()) return false;
  record = std::move(parsed);
  return true;
}

bool RequestJournal::Write(const std::string& id, const JournalRecord& record) {
  if (directory_.Replace(Suffixed(id), Encode(record))) {
    last_logged_cause_ = 0;
    return true;
  }
  int cause = errno;
  if (last_logged_cause_.exchange(cause) != cause) {
    GravaLog("*** Erro ao gravar %s/%s: %s", directory_.path().c_str(), Suffixed(id).c_str(),
             FileErrorText(cause).c_str());
  }
  return false;
}

bool RequestJournal::Begin(const std::string& request_path, std::string& id) {
  id = prefix_ + "-" + std::to_string(++next_);
  JournalRecord record;
  record.request_path = request_path;
  return Write(id, record);
}

bool RequestJournal::Update(const std::string& id, const JournalRecord& record) {
  return Write(id, record);
}

void RequestJournal::Finish(const std::string& id) {
  if (!directory_.Remove(Suffixed(id))) {
    GravaLog("*** Erro de acesso a %s/%s", directory_.path().c_str(), Suffixed(id).c_str());
  }
}

std::vector<std::pair<std::string, JournalRecord>> RequestJournal::Records() {
  std::vector<std::pair<std::string, JournalRecord>> records;
  for (const std::string& name : directory_.List()) {
    if (!EndsWith(name, kRecordSuffix)) {
      directory_.Remove(name);  // a replacement interrupted before its rename
      continue;
    }
    std::string bytes;
    JournalRecord record;
    if (!directory_.Read(name, bytes) || !Decode(bytes, record)) {
      GravaLog("*** Registro ileg\xEDvel descartado: %s/%s", directory_.path().c_str(),
               name.c_str());
      directory_.Remove(name);
      continue;
    }
    records.emplace_back(name.substr(0, name.size() - (sizeof kRecordSuffix - 1)),
                         std::move(record));
  }
  return records;
}

}  // namespace zemb
