#ifndef ZEMB_PLATFORM_CP1252_H_
#define ZEMB_PLATFORM_CP1252_H_

#include <string>
#include <string_view>

namespace zemb::platform {

// Decodes Windows-1252 bytes (the server's texts) to UTF-8 for a screen.
// The five unassigned bytes map to U+FFFD.
std::string Cp1252ToUtf8(std::string_view text);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_CP1252_H_
