#ifndef ZEMB_TRANSACTIONS_ANSWER_WRITER_H_
#define ZEMB_TRANSACTIONS_ANSWER_WRITER_H_

#include <functional>
#include <string>

#include "zemb/platform/file_writing.h"

#include "zemb/model/field_map.h"
#include "zemb/transactions/output_room.h"

namespace zemb {

// The answer files of one request, named after its request number printed
// "%0*lld" with `width` digits, in the output directory `dir` (which ends
// with "/"). Each is written whole under "<n>.tmp" and then renamed into
// place, so a reader never sees a partly written answer.

// Each answer file is created afresh, never through a link; nothing stays
// under "<n>.tmp" or the answer name when writing fails. Failures are logged
// once per cause ("*** Erro ao criar %s: %s", or "*** Erro ao gravar %s: %s"
// when a flush failed) until a write succeeds again,
// and told to OutputRoom, which learns which directories are short of room.

// Writes the status file "<n>.sta": always the command word ATV, the request
// number and the terminator, whatever the request held. True when it is in
// place and the request goes on (its command word is not "ATV", in any case).
bool WriteStatus(const FieldMap& map, const std::string& dir, int width);

// True when the request asks for its status file only (command word "ATV").
bool IsStatusOnly(const FieldMap& map);

// The text of the response file: the entries in order, one line
// "%03d-%03d = <text>" CR LF each, the text cut to 248 characters with every
// CR, LF and NUL in it turned into a blank, and in field 030 (the message)
// every byte below 0x20 and 0x7F. Entries with a field outside 0 to 999 are
// left out.
std::string ResponseText(const FieldMap& map);

// Writes ResponseText(map) as the response file "<n>.rsp". True when the
// file is in place.
bool WriteResponse(const FieldMap& map, const std::string& dir, int width);

// "<dir><n>.<extension>", the number printed "%0*lld" with `width` digits.
std::string AnswerFilePath(const std::string& dir, int width, long long number,
                           const char* extension);

// What PutAnswerFile tells its caller on the way (either may be empty).
struct PlacementHooks {
  // The written "<n>.tmp" is about to be renamed into place; returning
  // false abandons it.
  std::function<bool(const std::string& temporary)> before_rename;
  // The file is in place, not yet flushed.
  std::function<void()> after_rename;
  // Nothing was put in place after before_rename: the file's flush or its
  // renaming failed (told before "<n>.tmp" is removed), the file it put in
  // place is not ours (someone swapped "<n>.tmp"; it is removed), or the
  // directory's flush after it failed.
  std::function<void()> rename_failed;
};

// What PutAnswerFile flushes to the device around the renaming. The file's
// bytes are always flushed before it: a file whose flush failed is never
// renamed into place.
enum class AnswerFlush {
  kAll,    // and the directory after it: once it returns true, this file's
           // name and every name renamed before it in the directory are on
           // the device (one flush shared by concurrent callers)
  kLater,  // the directory is left to a later kAll in the same directory
};

// Writes `bytes` as the answer file "<n>.<extension>" of request `number`.
// `retry`: the answer was tried before, so a failed renaming is not logged
// again. True when the file is in place (and flushed as `flush` says).
// False when it is not, or when the directory's flush failed: the file may
// then stand in place, but its name may be lost, so it is to be written
// again (whole) before it counts as placed.
bool PutAnswerFile(const std::string& dir, int width, long long number, const char* extension,
                   const std::string& bytes, bool retry, const PlacementHooks* hooks = nullptr,
                   AnswerFlush flush = AnswerFlush::kAll);

// Writes the blanks of `probe` under its request's "<n>.tmp", flushes them,
// renames them to "<n>.sonda", removes them and flushes the directory: true
// when its directory takes an answer file to the device now (or the name is
// taken by something else, which tells nothing of the directory). OutputRoom
// learns either way; nothing is logged.
inline constexpr char kProbeExtension[] = "sonda";
bool ProbeRoom(const OutputRoom::Probe& probe);

// The text of the status file of request `number`.
std::string StatusText(long long number, int width);

// Writes the status file alone; true when it is in place.
bool PutStatus(const FieldMap& map, const std::string& dir, int width,
               const PlacementHooks* hooks = nullptr, AnswerFlush flush = AnswerFlush::kAll);

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_ANSWER_WRITER_H_
