#include "zemb/transactions/answer_writer.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "zemb/core/event_log.h"
#include "zemb/core/housekeeping.h"
#include "zemb/platform/files.h"

namespace zemb {
namespace {

constexpr size_t kMaxTextLength = 248;

// Appends printf output to `out`, at whatever length.
void AppendFormat(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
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

std::string AnswerPath(const std::string& dir, int width, long long number, const char* extension) {
  std::string path;
  AppendFormat(path, "%s%0*lld.%s", dir.c_str(), width, number, extension);
  return path;
}

// Creates (or truncates) `path` and writes `bytes` to it. On failure the
// partial file is removed, so that no rename can put it into place.
bool WriteTemporary(const std::string& path, const std::string& bytes) {
  platform::UniqueFile file(std::fopen(path.c_str(), "wb"));
  bool ok = file != nullptr;
  if (ok) {
    ok = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    ok = (std::fclose(file.release()) == 0) && ok;
    if (!ok) platform::DeleteFile(path);
  }
  if (!ok) GravaLog("*** Erro ao criar %s", path.c_str());
  return ok;
}

// Writes `bytes` as the answer file with `extension`, through "<n>.tmp".
bool PutAnswer(const FieldMap& map, const std::string& dir, int width, const char* extension,
               const std::string& bytes) {
  std::string temporary = AnswerPath(dir, width, map.requestNumber, "tmp");
  if (!WriteTemporary(temporary, bytes)) return false;
  return RenameOver(temporary, AnswerPath(dir, width, map.requestNumber, extension), -1);
}

}  // namespace

bool WriteStatus(const FieldMap& map, const std::string& dir, int width) {
  std::string bytes;
  AppendFormat(bytes, "000-000 = ATV\r\n001-000 = %0*lld\r\n999-999 = \r\n", width,
               map.requestNumber);
  bool in_place = PutAnswer(map, dir, width, "sta", bytes);
  return in_place && ::strcasecmp(map.commandWord.c_str(), "ATV") != 0;
}

bool WriteResponse(const FieldMap& map, const std::string& dir, int width) {
  std::string bytes;
  for (const FieldEntry& entry : map.entries()) {
    if (entry.field < 0 || entry.field > 999) continue;
    // As "%.*s" would: at most 248 characters, ending at a zero byte.
    size_t length = ::strnlen(entry.text.c_str(), kMaxTextLength);
    AppendFormat(bytes, "%03d-%03d = ", entry.field, entry.occurrence);
    bytes.append(entry.text.data(), length);
    bytes.append("\r\n");
  }
  return PutAnswer(map, dir, width, "rsp", bytes);
}

}  // namespace zemb
