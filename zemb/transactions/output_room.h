#ifndef ZEMB_TRANSACTIONS_OUTPUT_ROOM_H_
#define ZEMB_TRANSACTIONS_OUTPUT_ROOM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zemb {

// Output directories short of room: where an answer file could not be
// written for a cause of the whole directory (a full disk, a spent quota, a
// read-only disk, an I/O error, the directory gone or unwritable), until one
// is written there again (Failed, Writable); and where the free space is
// below what one more answer and the reserve need (LowOnSpace, SpaceEnough).
// While a directory is short nothing is claimed for it
// (AnswerBacklog::HoldsClaims), and the log says so once when it starts (the
// answer writer's "*** Erro ao criar" line, or "*** Espa\xE7o insuficiente
// em"), at most once a minute while it lasts ("*** %zu pedido(s) aguardam
// espa\xE7o em %s") and once when it ends ("Grava\xE7\xE3o retomada em %s").
// Process-wide and thread-safe.
class OutputRoom {
 public:
  using TickSource = uint32_t (*)();
  // How often a short directory is looked at again.
  static constexpr uint32_t kProbeMs = 1000;
  static constexpr uint32_t kSummaryMs = 60000;

  OutputRoom() = delete;

  // Whether a failure for `cause` (last_error.h) concerns the whole
  // directory: at creating, writing or flushing a new file, or,
  // `at_rename`, at renaming one into place. A full disk or quota, a
  // read-only disk and an I/O error always do; at creating also the
  // directory gone or unwritable. Never a name taken by something else (a
  // file or directory in the way, held by another process, a link), the
  // process's own limits, nor a cause of no known kind; nor, at renaming,
  // a name refused or gone (the directory took the new file just before:
  // what it refuses then is the name).
  static bool IsDirectoryWide(int cause, bool at_rename);

  // An answer file of request `number` (`width` digits, `size` bytes) could
  // not be put in `dir` for `cause`. True when that starts a shortage.
  static bool Failed(const std::string& dir, int width, long long number, size_t size, int cause,
                     bool at_rename);
  // A file was written in `dir`: its shortage, if any, ends.
  static void Writable(const std::string& dir);
  // Whether an answer file failed in `dir` and none was written since.
  static bool Short(const std::string& dir);

  // `dir` has `free_kb` KB free, below the `needed_kb` of one more answer
  // and the reserve; `waiting` requests wait to be claimed for it. Logs
  // "*** Espa\xE7o insuficiente em" when that starts a shortage.
  static void LowOnSpace(const std::string& dir, uint64_t free_kb, uint64_t needed_kb,
                         size_t waiting);
  // `dir` has room again for claims: a shortage LowOnSpace started ends
  // (unless a failed write keeps it).
  static void SpaceEnough(const std::string& dir);
  // Whether `dir` is short for want of free space.
  static bool Low(const std::string& dir);
  // Whether anything keeps claims for `dir` waiting (Short or Low).
  static bool Held(const std::string& dir);
  // `dir` is no longer written to: its shortage ends without a word.
  static void Forget(const std::string& dir);
  // `dir` is no longer the one claims are made for: a shortage of free
  // space there ends without a word.
  static void ForgetLow(const std::string& dir);

  // What a look at a short directory writes: a file the size of the last
  // one that failed there, under that request's temporary name, flushed,
  // renamed and removed.
  struct Probe {
    std::string dir;
    int width = 0;
    long long number = 0;
    size_t size = 0;
  };
  // The directories short for a failed write due a look, marked looked at.
  static std::vector<Probe> DueProbes();
  // Logs how many requests wait in each directory short since a minute or
  // more since its last such line.
  static void Summarize();

  // The clock of the retries and the summaries (tests; null: the real one).
  static void UseTicks(TickSource ticks);
  static uint32_t Now();
};

}  // namespace zemb

#endif  // ZEMB_TRANSACTIONS_OUTPUT_ROOM_H_
