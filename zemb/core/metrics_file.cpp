/*
 * Holds the metrics file's path behind a mutex, set from the settings and read by the writer, and
 * lets MetricsFileWriter rewrite that file from a status report, saying a failure only when its
 * path differs from the one whose failure was last said.
 */
#include "zemb/core/metrics_file.h"

#include <mutex>

#include "zemb/core/diagnostics.h"
#include "zemb/core/event_log.h"
#include "zemb/core/open_metrics.h"
#include "zemb/platform/cp1252.h"
#include "zemb/platform/error_text.h"
#include "zemb/platform/files.h"
#include "zemb/platform/last_error.h"

namespace zemb {
namespace {

std::mutex metrics_file_lock;
std::string metrics_file;

}  // namespace

void SetMetricsFile(const std::string& path) {
  std::lock_guard<std::mutex> guard(metrics_file_lock);
  metrics_file = path;
}

std::string MetricsFile() {
  std::lock_guard<std::mutex> guard(metrics_file_lock);
  return metrics_file;
}

bool MetricsFileWriter::Write(const StatusReport& report) {
  const std::string path = MetricsFile();
  // No file named counts as success and forgets the failure said, so a file named later has its
  // first failure said.
  if (path.empty()) {
    failing_.clear();
    return true;
  }
  // Readable by the collector, which runs as another user.
  if (platform::ReplaceFileContents(path, FormatOpenMetrics(report), {.mode = 0644})) {
    failing_.clear();
    return true;
  }
  if (failing_ != path) {
    failing_ = path;
    const std::string why = platform::ErrorText(platform::LastError());
    Diagnose("cannot write the metrics file %s: %s", platform::Cp1252ToUtf8(path).c_str(),
             why.c_str());
    GravaLog("*** Erro ao gravar o arquivo de m\xE9tricas %s: %s", path.c_str(), why.c_str());
  }
  return false;
}

}  // namespace zemb
