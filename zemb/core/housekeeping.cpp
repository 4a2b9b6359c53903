#include "zemb/core/housekeeping.h"

#include <atomic>
#include <cctype>

#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/file_error_text.h"
#include "zemb/core/requests_in_flight.h"
#include "zemb/platform/directory_search.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/files.h"
#include "zemb/platform/last_error.h"

namespace zemb {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool EndsWithNoCase(const std::string& text, const char* suffix, size_t length) {
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    unsigned char a = static_cast<unsigned char>(text[text.size() - length + i]);
    unsigned char b = static_cast<unsigned char>(suffix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

}  // namespace

bool IsValidRequestName(const std::string& name, int width) {
  if (width < 0 || name.size() != static_cast<size_t>(width) + 4) return false;
  if (!EndsWithNoCase(name, ".env", 4)) return false;
  for (int i = 0; i < width; ++i) {
    if (!IsDigit(name[i])) return false;
  }
  return true;
}

bool CheckRequestName(const std::string& name, const std::string& path, int width) {
  if (IsValidRequestName(name, width)) return false;
  GravaLog("*** Nome de Arquivo Invalido: \"%s\"", path.c_str());
  // A file that someone else removed meanwhile is gone all the same.
  if (!platform::DeleteFile(path) && !platform::LastErrorIs(platform::ErrorKind::kNotFound)) {
    throw Err("\n*** Nao foi poss\xEDvel deletar!");
  }
  GravaLog("*** Arquivo Deletado!");
  return true;
}

bool ForceDelete(const std::string& path) {
  constexpr platform::ErrorKind kGone = platform::ErrorKind::kNotFound;
  if (platform::DeleteFile(path) || platform::LastErrorIs(kGone)) return true;
  if (!platform::MakeWritable(path)) return platform::LastErrorIs(kGone);
  return platform::DeleteFile(path) || platform::LastErrorIs(kGone);
}

void DeleteStaleResponse(const std::string& request_name, const std::string& output_dir) {
  if (request_name.size() < 3) return;
  std::string path = output_dir + request_name;
  path.replace(path.size() - 3, 3, "rsp");
  ForceDelete(path);
}

bool RenameOver(const std::string& source, const std::string& target, int blocked_index,
                bool source_in_use) {
  // The renaming replaces a target it may replace; only one it may not (read
  // only, a directory) costs a removal and a second try. Most targets do not
  // exist, and looking for them is not free on every system.
  if (source_in_use || !platform::RenameFile(source, target)) {
    const int cause = source_in_use ? 0 : platform::LastError();
    if (!ForceDelete(target)) GravaLog("*** Erro de acesso a %s", target.c_str());
    if (source_in_use || !platform::RenameFile(source, target)) {
      if (blocked_index < 0) GravaLog("*** Erro ao renomear para %s", target.c_str());
      return false;
    }
    // A target in the way is the common cause; an I/O error that the second
    // try got past is told all the same.
    if (platform::KindOf(cause) == platform::ErrorKind::kIoError) {
      GravaLog("*** Erro ao renomear para %s: %s", target.c_str(), FileErrorText(cause).c_str());
    }
  }
  GravaLog("%s renomeado como %s", source.c_str(), target.c_str());
  return true;
}

namespace {

// Whether `name` is that of a processed request: exactly `width` digits,
// then ".".
bool IsProcessedName(const std::string& name, int width) {
  int digits = 0;
  while (digits < width && static_cast<size_t>(digits) < name.size() && IsDigit(name[digits])) {
    ++digits;
  }
  return digits == width && static_cast<size_t>(digits) < name.size() && name[digits] == '.';
}

// Deletes a processed request file unless it is in flight; logs a failure.
void DeleteProcessed(const std::string& path) {
  bool deleted = true;
  RequestsInFlight::RunUnlessInFlight(path, [&] { deleted = ForceDelete(path); });
  if (!deleted) GravaLog("*** Erro de acesso a %s", path.c_str());
}

// The tick of the last listing of SweepAfterRequest, and whether there was one.
std::atomic<uint32_t> last_sweep_listing{0};
std::atomic<bool> swept_once{false};

}  // namespace

void SweepProcessed(const std::string& directory, const std::string& mask, int width) {
  if (mask.empty()) return;
  platform::DirectorySearch search(mask);
  std::string name;
  while (search.Next(name)) {
    if (IsProcessedName(name, width)) DeleteProcessed(directory + name);
  }
}

void SweepAfterRequest(const std::string& finished, const std::string& directory,
                       const std::string& mask, int width) {
  if (mask.empty()) return;
  const size_t slash = finished.find_last_of(platform::kPathSeparators);
  const std::string name = slash == std::string::npos ? finished : finished.substr(slash + 1);
  const size_t mask_slash = mask.find_last_of(platform::kPathSeparators);
  const std::string pattern = mask_slash == std::string::npos ? mask : mask.substr(mask_slash + 1);
  if (IsProcessedName(name, width) && platform::MatchesMask(name, pattern)) {
    DeleteProcessed(directory + name);
  }
  // One thread lists when the period is over; the others go on.
  const uint32_t now = platform::TickCount();
  uint32_t last = last_sweep_listing.load();
  if (swept_once.load() && now - last < kSweepListingMs) return;
  if (!last_sweep_listing.compare_exchange_strong(last, now)) return;
  swept_once.store(true);
  SweepProcessed(directory, mask, width);
}

}  // namespace zemb
