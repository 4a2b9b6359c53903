/*
 * Writes operator lines to standard error as "<program>: <text>". Formatting happens outside the
 * lock. Writing and flushing each whole line happens under the mutex shared with the name setter,
 * so lines from Diagnose never interleave and never see a half-set name.
 */
#include "zemb/core/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace zemb {
namespace {

std::mutex& DiagnosticsLock() {
  static std::mutex lock;
  return lock;
}

std::string& ProgramName() {
  static std::string name = "zemb";
  return name;
}

}  // namespace

void Diagnose(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);

  std::lock_guard<std::mutex> guard(DiagnosticsLock());
  std::string line = ProgramName() + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void SetDiagnosticsProgram(const std::string& name) {
  std::lock_guard<std::mutex> guard(DiagnosticsLock());
  ProgramName() = name;
}

}  // namespace zemb
