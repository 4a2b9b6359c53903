#ifndef ZEMB_CORE_METRICS_FILE_H_
#define ZEMB_CORE_METRICS_FILE_H_

#include <string>

#include "zemb/core/status_report.h"

namespace zemb {

// The file [Metricas] Arquivo of the settings in force names; empty: none.
// Set by each load of the settings. Thread-safe.
void SetMetricsFile(const std::string& path);
std::string MetricsFile();

// Rewrites the metrics file of the settings in force (if any) with the
// counters of a report, whole: written under a new name in its directory,
// created exclusively (never through a link), then renamed over it, so a
// reader sees the old or the new text, never a part. A failure is said
// once (standard error and the log) until a write to that file succeeds.
// One writer thread.
class MetricsFileWriter {
 public:
  // False when a file is named and could not be written.
  bool Write(const StatusReport& report);

 private:
  std::string failing_;  // the file whose failure was said
};

}  // namespace zemb

#endif  // ZEMB_CORE_METRICS_FILE_H_
