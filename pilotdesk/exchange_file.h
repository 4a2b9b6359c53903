#ifndef PILOTDESK_EXCHANGE_FILE_H_
#define PILOTDESK_EXCHANGE_FILE_H_

#include <string>
#include <string_view>

namespace zemb::pilotdesk {

// Writes `bytes` to a new file in the directory of `path`, then renames it
// over `path`. A reader polling for `path` never sees a partial file, and a
// symbolic link planted at `path` is replaced, not followed. The new file is
// private to its owner (it may hold a password). On failure the target is left
// as it was, no temporary file remains, and `error` says why.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error);

// Reads the whole file into `bytes`; on failure `error` says why.
bool ReadWholeFile(const std::string& path, std::string* bytes, std::string* error);

}  // namespace zemb::pilotdesk

#endif  // PILOTDESK_EXCHANGE_FILE_H_
