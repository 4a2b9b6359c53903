#ifndef ZEMB_TRANSACTIONS_OUTPUT_ROOM_H_
#define ZEMB_TRANSACTIONS_OUTPUT_ROOM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zemb {

// Output directories short of room: where an answer file could not be
// written for a cause of the whole directory (a full disk, a spent quota, a
// read-only disk, the directory gone or unwritable), until one is written
// there again. While a directory is short nothing is claimed for it
// (AnswerBacklog::HoldsClaims), and the log says so once when it starts (the
// answer writer's "*** Erro ao criar" line), at most once a minute while it
// lasts ("*** %zu pedido(s) aguardam espa\xE7o em %s") and once when it ends
// ("Grava\xE7\xE3o retomada em %s").
// Process-wide and thread-safe.
class OutputRoom {
 public:
  using TickSource = uint32_t (*)();
  // How often a short directory is looked at again.
  static constexpr uint32_t kProbeMs = 1000;
  static constexpr uint32_t kSummaryMs = 60000;

  OutputRoom() = delete;

  // Whether a failure for `cause` (last_error.h) concerns the whole
  // directory: at creating or writing a new file, or, `at_rename`, at
  // renaming one into place (where only a full or read-only disk does).
  static bool IsDirectoryWide(int cause, bool at_rename);

  // An answer file of request `number` (`width` digits, `size` bytes) could
  // not be put in `dir` for `cause`. True when that starts a shortage.
  static bool Failed(const std::string& dir, int width, long long number, size_t size, int cause,
                     bool at_rename);
  // A file was written in `dir`: its shortage, if any, ends.
  static void Writable(const std::string& dir);
  static bool Short(const std::string& dir);
  // `dir` is no longer written to: its shortage ends without a word.
  static void Forget(const std::string& dir);

  // What a look at a short directory writes: a file the size of the last
  // one that failed there, under that request's temporary name.
  struct Probe {
    std::string dir;
    int width = 0;
    long long number = 0;
    size_t size = 0;
  };
  // The short directories due a look, marked looked at.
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
