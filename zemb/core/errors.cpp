/*
 * Builds per-request failure messages in the exception's own fixed buffer, cut by snprintf to its
 * capacity, and classes error codes as descriptor shortages through the platform's error kinds.
 */
#include "zemb/core/errors.h"

#include <cstdio>
#include <cstring>

#include "zemb/platform/last_error.h"

namespace zemb {

Erro::Erro(const char* text) noexcept {
  // A null text gives an empty message.
  std::snprintf(message_, sizeof message_, "%s", text ? text : "");
}

Erro Erro::Format(const char* format, ...) noexcept {
  Erro e;
  va_list args;
  va_start(args, format);
  std::vsnprintf(e.message_, sizeof e.message_, format, args);
  va_end(args);
  return e;
}

bool IsDescriptorShortage(int error) {
  const platform::ErrorKind kind = platform::KindOf(error);
  return kind == platform::ErrorKind::kProcessOutOfFiles ||
         kind == platform::ErrorKind::kSystemOutOfFiles;
}

}  // namespace zemb
