// zemb-status: shows the counters of the running zembd, from the status file
// it rewrites every second in its runtime directory.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "zemb/core/open_metrics.h"
#include "zemb/core/server_counters.h"
#include "zemb/core/status_file_search.h"
#include "zemb/core/status_report.h"
#include "zemb/platform/command_line.h"
#include "zemb/platform/files.h"
#include "zemb/platform/runtime_directory.h"
#include "zemb/platform/service_host.h"

namespace {

using zemb::CounterSnapshot;
using zemb::NegativeCause;
using zemb::StatusReport;

constexpr int kExitRunning = 0;
constexpr int kExitNoStatus = 1;
constexpr int kExitEnded = 3;

constexpr char kUsage[] =
    "Usage: zemb-status [OPTION]...\n"
    "Shows the counters of the running zembd: requests, answers, latency.\n"
    "\n"
    "Reads the status file zembd.status that zembd rewrites every second, or the\n"
    "file given with --file. Without --file it looks, in this order, where the\n"
#ifdef _WIN32
    "service zembd keeps it (the service's working directory, by default\n"
    "%ProgramData%\\zemb), then in the working directory, and reads the first\n"
#else
    "service keeps it (/run/zemb; $RUNTIME_DIRECTORY first when set), then in\n"
    "$XDG_RUNTIME_DIR and the working directory, and reads the first\n"
#endif
    "whose server runs, else the first found. Counts run from the server's\n"
    "start; the latency figures cover the answers of the last 5 minutes, the\n"
    "latency histogram every answer since the start.\n"
    "Flushes are the server's requests to write files and directories through\n"
    "to the disk (the crash journal's, the answer files').\n"
    "\n"
    "Options:\n"
    "  --file PATH  read this status file\n"
    "  --json       print the counters as one JSON object\n"
    "  --openmetrics  print the counters as metrics in the Prometheus text\n"
    "               format, as the metrics file ([Metricas] Arquivo) holds them\n"
    "  --verbose    say on standard error where it looked and which file it read\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "Exit status:\n"
    "  0 the counters of a running server, 1 no status file (or not one),\n"
    "  2 bad arguments, 3 the server that wrote the file has ended (its last\n"
    "  counters are shown).\n";

// Where the installed service keeps its status file: Linux, the unit's
// runtime directory (RuntimeDirectory=zemb); Windows, the service's working
// directory.
std::vector<std::string> ServiceDirectories() {
#ifdef _WIN32
  return {zemb::platform::ServiceWorkingDirectory("zembd")};
#else
  std::vector<std::string> directories;
  // The variable is only a signal. When it holds an absolute path, RuntimeDirectory()'s result is
  // tried first, and /run/zemb is always tried after it.
  if (const char* own = std::getenv("RUNTIME_DIRECTORY"); own != nullptr && own[0] == '/') {
    directories.push_back(zemb::platform::RuntimeDirectory());  // run by the unit itself
  }
  directories.push_back("/run/zemb");
  return directories;
#endif
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Builds the whole object in one string, in a fixed key order, and writes it with a single fputs
// ending in a newline.
void PrintJson(const StatusReport& report, const std::string& path, bool running) {
  const CounterSnapshot& c = report.counters;
  std::string out = "{";
  out += "\"file\":" + JsonString(path);
  out += ",\"running\":" + std::string(running ? "true" : "false");
  out += ",\"version\":" + JsonString(report.version);
  out += ",\"pid\":" + std::to_string(report.pid);
  out += ",\"uptime_s\":" + std::to_string(report.uptime_s);
  out += ",\"start_time_s\":" + std::to_string(report.start_time_s);
  out += ",\"claimed\":" + std::to_string(c.claimed);
  out += ",\"approved\":" + std::to_string(c.approved);
  out += ",\"declined\":" + std::to_string(c.declined);
  out += ",\"negative\":{";
  // Keys come from NegativeCauseName for each index from 0 to kNegativeCauses - 1, in the order of
  // c.negative.
  for (int i = 0; i < zemb::kNegativeCauses; ++i) {
    if (i > 0) out += ",";
    out += JsonString(zemb::NegativeCauseName(static_cast<NegativeCause>(i))) + ":" +
           std::to_string(c.negative[i]);
  }
  out += "},\"in_flight\":" + std::to_string(c.in_flight);
  out += ",\"bound\":" + std::to_string(c.bound);
  out += ",\"waiting\":" + std::to_string(c.waiting);
  // window_s is the window's milliseconds divided by 1000 in integer division. p50 and p99 cover
  // only that window, as the usage text says.
  out += ",\"latency_ms\":{\"window_s\":" +
         std::to_string(zemb::ServerCounters::kLatencyWindowMs / 1000) +
         ",\"samples\":" + std::to_string(c.latency_samples) +
         ",\"p50\":" + std::to_string(c.latency_p50_ms) +
         ",\"p99\":" + std::to_string(c.latency_p99_ms) + "}";
  // Each key of at_most is a bucket bound in ms from kLatencyBucketsMs, paired with its count.
  // count and sum cover every answer since the start.
  out += ",\"latency_histogram_ms\":{\"count\":" + std::to_string(c.latency_count) +
         ",\"sum\":" + std::to_string(c.latency_sum_ms) + ",\"at_most\":{";
  for (size_t i = 0; i < zemb::kLatencyBuckets; ++i) {
    if (i > 0) out += ",";
    out += "\"" + std::to_string(zemb::kLatencyBucketsMs[i]) +
           "\":" + std::to_string(c.latency_at_most[i]);
  }
  out += "}}";
  out += ",\"flushes\":{\"files\":" + std::to_string(report.file_flushes) +
         ",\"directories\":" + std::to_string(report.directory_flushes) + "}";
  out += ",\"connect_failures\":{";
  bool first = true;
  // Hosts appear in the container's iteration order, and no failures give an empty {}.
  for (const auto& [host, count] : c.connect_failures) {
    if (!first) out += ",";
    first = false;
    out += JsonString(host) + ":" + std::to_string(count);
  }
  out += "}}\n";
  std::fputs(out.c_str(), stdout);
}

void PrintTable(const StatusReport& report, const std::string& path, bool running) {
  const CounterSnapshot& c = report.counters;
  std::printf("zembd %s, process %lld, %s for %llu s (%s)\n", report.version.c_str(),
              static_cast<long long>(report.pid), running ? "running" : "ENDED, was running",
              static_cast<unsigned long long>(report.uptime_s), path.c_str());
  // Prints a label padded to 28 columns and a value right-aligned in 12, the layout the other rows
  // copy.
  auto row = [](const char* name, unsigned long long value) {
    std::printf("  %-28s %12llu\n", name, value);
  };
  row("requests claimed", c.claimed);
  row("answered approved", c.approved);
  row("answered declined", c.declined);
  row("negative answers", c.NegativeTotal());
  // These labels are matched to c.negative by position only. PrintJson takes its names from
  // NegativeCauseName instead, so the two outputs can differ in wording.
  const char* names[zemb::kNegativeCauses] = {
      "validation", "establishment file", "connect", "send", "receive", "other"};
  for (int i = 0; i < zemb::kNegativeCauses; ++i) {
    std::printf("    %-26s %12llu\n", names[i], static_cast<unsigned long long>(c.negative[i]));
  }
  std::printf("  %-28s %12lld\n", "requests in flight", static_cast<long long>(c.in_flight));
  std::printf("  %-28s %12lld\n", "bound on requests in flight", static_cast<long long>(c.bound));
  std::printf("  %-28s %12lld\n", "waiting for a free place", static_cast<long long>(c.waiting));
  // With no samples in the window, text replaces p50 and p99, which would carry no meaning.
  if (c.latency_samples == 0) {
    std::printf("  %-28s %12s\n", "answer latency", "none in the last 5 min");
  } else {
    std::printf("  %-28s %9u ms   (%u answers, last 5 min)\n", "answer latency p50",
                c.latency_p50_ms, c.latency_samples);
    std::printf("  %-28s %9u ms\n", "answer latency p99", c.latency_p99_ms);
  }
  row("flushes of files", report.file_flushes);
  row("flushes of directories", report.directory_flushes);
  // With no failures a single zero row is shown; otherwise there is one indented row for each
  // host.
  if (c.connect_failures.empty()) {
    std::printf("  %-28s %12d\n", "host connect failures", 0);
  } else {
    std::printf("  host connect failures\n");
    for (const auto& [host, count] : c.connect_failures) {
      std::printf("    %-26s %12llu\n", host.c_str(), static_cast<unsigned long long>(count));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  zemb::platform::CommandLine args(
      "zemb-status", kUsage,
      {{"file", true}, {"json", false}, {"openmetrics", false}, {"verbose", false}});
  if (args.Parse(argc, argv) != zemb::platform::CommandLine::kRun) return args.Finish();
  // The program takes no operands, and the first one found is named in the error.
  if (!args.Operands().empty()) {
    return args.UsageError("unexpected argument '" + args.Operands()[0] + "'");
  }
  // An empty --file is refused before any search, so the path list never holds an empty name.
  if (args.Has("file") && args.Value("file").empty()) return args.UsageError("empty --file");
  if (args.Has("json") && args.Has("openmetrics")) {
    return args.UsageError("--json and --openmetrics exclude each other");
  }

  // With --file only that path is tried. Otherwise the service directories come first, then the
  // runtime directory and the working directory, the search order the usage text gives.
  const std::vector<std::string> paths =
      args.Has("file") ? std::vector<std::string>{args.Value("file")}
                       : zemb::StatusFileCandidates(ServiceDirectories(),
                                                    {zemb::platform::RuntimeDirectory(), "."});
  zemb::SearchNotes notes;
  // Picks the first candidate whose server runs, else the first status file found. notes records
  // what was seen at each path.
  const std::optional<zemb::FoundStatusFile> found = zemb::FindStatusFile(paths, &notes);
  // The notes are printed with --verbose, and always when nothing was found, so a failed search
  // explains itself.
  if (args.Has("verbose") || !found) {
    for (const std::string& note : notes) std::fprintf(stderr, "zemb-status: %s\n", note.c_str());
  }
  if (!found) {
    // The special message applies only when --file was given and the single note is exactly
    // "<path>: not a status file". Any other failure, such as a missing file, gets the generic
    // message.
    if (args.Has("file") && notes == zemb::SearchNotes{paths[0] + ": not a status file"}) {
      std::fprintf(stderr, "zemb-status: %s is not a status file of zembd\n",
                   zemb::platform::AbsolutePath(paths[0]).c_str());
    } else {
      std::fprintf(stderr, "zemb-status: no status file; is zembd running?\n");
    }
    return kExitNoStatus;
  }
  if (args.Has("verbose")) std::fprintf(stderr, "zemb-status: read %s\n", found->path.c_str());
  if (args.Has("json")) {
    PrintJson(found->report, found->path, found->running);
  } else if (args.Has("openmetrics")) {
    std::fputs(zemb::FormatOpenMetrics(found->report).c_str(), stdout);
  } else {
    PrintTable(found->report, found->path, found->running);
  }
  // A file left by a server that has ended still has its counters printed, but the exit status is
  // 3 instead of 0.
  return found->running ? kExitRunning : kExitEnded;
}
