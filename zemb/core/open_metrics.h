#ifndef ZEMB_CORE_OPEN_METRICS_H_
#define ZEMB_CORE_OPEN_METRICS_H_

#include <string>

#include "zemb/core/status_report.h"

namespace zemb {

// The counters of a status report as metrics in the Prometheus text
// exposition format (version 0.0.4, the format of the text-file collectors),
// every name prefixed "zemb_", durations in seconds, counters ending
// "_total": requests claimed, approved, declined, negative by cause, in
// flight, waiting and their bound, the answer latency histogram, flushes,
// host connect failures by address, the start time and the version
// (zemb_build_info). A family without a sample is left out. Texts from the
// settings (host addresses) are taken as Windows-1252 and written as UTF-8.
std::string FormatOpenMetrics(const StatusReport& report);

}  // namespace zemb

#endif  // ZEMB_CORE_OPEN_METRICS_H_
