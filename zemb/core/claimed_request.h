#ifndef ZEMB_CORE_CLAIMED_REQUEST_H_
#define ZEMB_CORE_CLAIMED_REQUEST_H_

#include <string>

#include "zemb/platform/files.h"

namespace zemb {

// Opens a request file that the input scan has just claimed, for its worker.
// Never blocks and never follows a link: the name is opened as itself and
// must be a regular file on the open descriptor. Whatever else stands under
// the name (a link, a FIFO put there after the scan) is logged and removed,
// never read; removing a link leaves its target alone. A regular file that
// cannot be opened is logged with the reason and left in place.
// Returns the open stream, or null when the request is given up; then
// `*out_of_descriptors` (when given) tells whether it failed for want of
// descriptors only, so that the request can be tried again later. With
// `open_error` given, a regular file that cannot be opened is not logged:
// the cause is stored there (0 for anything else).
platform::UniqueFile OpenClaimedRequest(const std::string& path, bool* out_of_descriptors = nullptr,
                                        int* open_error = nullptr);

}  // namespace zemb

#endif  // ZEMB_CORE_CLAIMED_REQUEST_H_
