#include "zemb/platform/error_text.h"

#include <netdb.h>
#include <string.h>

namespace zemb::platform {

std::string ErrorText(int error_number) {
  char buffer[256];
  // The GNU strerror_r returns the text, in `buffer` or a static string.
  return strerror_r(error_number, buffer, sizeof buffer);
}

std::string LookUpErrorText(int code) { return gai_strerror(code); }

}  // namespace zemb::platform
