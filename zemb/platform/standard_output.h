#ifndef ZEMB_PLATFORM_STANDARD_OUTPUT_H_
#define ZEMB_PLATFORM_STANDARD_OUTPUT_H_

#include <string>

namespace zemb::platform {

// Writes `bytes` to the standard output as they are, then flushes it: no
// line ends translated (on Windows the runtime's text mode would put a CR
// before every LF, doubling the CR of a CR LF). Text written through the
// C or C++ streams before is flushed first. False when not all was written.
bool WriteStandardOutputBytes(const std::string& bytes);

}  // namespace zemb::platform

#endif  // ZEMB_PLATFORM_STANDARD_OUTPUT_H_
