#ifndef ZEMB_CORE_ERRORS_H_
#define ZEMB_CORE_ERRORS_H_

#include <cstdarg>
#include <exception>

#include "zemb/platform/printf_format.h"

namespace zemb {

// Server-level failure: ends the server. Carries a pointer to a constant text.
class Err : public std::exception {
 public:
  explicit Err(const char* message) noexcept : message_(message) {}
  const char* what() const noexcept override { return message_; }

 private:
  const char* message_;
};

// Per-request failure: becomes the request's negative answer. Carries its own
// copy of the message, at most 1023 characters.
class Erro : public std::exception {
 public:
  static constexpr int kCapacity = 1024;

  // Copies `text` as it is (never read as a format).
  explicit Erro(const char* text) noexcept;

  // Formats like printf; the result is cut to 1023 characters.
  static Erro Format(const char* format, ...) noexcept ZEMB_PRINTF_FORMAT(1, 2);

  const char* what() const noexcept override { return message_; }

 private:
  Erro() noexcept { message_[0] = '\0'; }
  char message_[kCapacity];
};

// A per-request failure for want of descriptors (EMFILE, ENFILE) before the
// request reached the host: the request is tried again later, never answered
// negatively for it.
class DescriptorsExhausted : public Erro {
 public:
  explicit DescriptorsExhausted(const Erro& erro) noexcept : Erro(erro) {}
};

// True for the error codes that mean no descriptor was left to open a file
// or a socket (EMFILE: the process's limit; ENFILE: the system's).
bool IsDescriptorShortage(int error);

}  // namespace zemb

#endif  // ZEMB_CORE_ERRORS_H_
