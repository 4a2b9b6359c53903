#include "zemb/core/errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zemb {

Erro::Erro(const char* text) noexcept {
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

bool IsDescriptorShortage(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace zemb
