#ifndef ZEMB_PLATFORM_ERROR_TEXT_H_
#define ZEMB_PLATFORM_ERROR_TEXT_H_

#include <string>

namespace zemb::platform {

// The system's reason text for an errno value ("Connection refused").
std::string ErrorText(int error_number);

// The reason text for an error code of the host-name lookup
// (LookUpIPv4, getaddrinfo's EAI_* codes).
std::string LookUpErrorText(int code);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_ERROR_TEXT_H_
