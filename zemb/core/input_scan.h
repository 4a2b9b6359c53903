#ifndef ZEMB_CORE_INPUT_SCAN_H_
#define ZEMB_CORE_INPUT_SCAN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "zemb/core/blocked_file_table.h"
#include "zemb/core/writer_tracker.h"
#include "zemb/platform/directory_search.h"
#include "zemb/platform/directory_watch.h"

namespace zemb {

class RequestJournal;
class ServerConfig;

// Claims request files from the input directory: one pass looks at every
// "<digits>.ENV" file, deletes invalid names, and renames the first file it
// can take over to "<digits>.log". Files still held open by their writer
// (WriterTracker) are kept in a BlockedFileTable and retried on later passes.
//
// The input directory is watched for changes. A pass reads the directory
// only when something may have changed since the last reading: events of
// request names, a pass before that claimed or left a file to look at again
// (blocked, or not known yet to be finished), no working watch or one whose
// events may miss changes (a network share: every pass reads, as polling
// did), the directory name now standing for another directory, or the
// periodic reading every kFullReadMs as a safety net. A pass that reads the
// directory looks at the files in the order the directory gives them, as
// every pass did before, so the files claimed and their order do not change.
// A file not known yet to be finished (WriterTracker's quiet period) is
// passed over as if it had not arrived yet: not logged, not counted against
// the files tried in one pass.
//
// A file held open by others never stops the server: each one has its own
// pace (every kRetryIntervalMs for kMaxTries tries, then logged once and
// tried every kSlowRetryMs), the table of them has no limit, and a pass
// tries at most kMaxFilesPerPass files it has not tried before, leaving the
// rest to the next pass, so the files behind any number of held ones are
// reached. Anything else named like a request (a directory, link, FIFO,
// socket or device) is logged once with its kind and left alone. Each file
// is reported once: "encontrado" at its first sighting, however often its
// claim waits for the journal.
// Used by the server thread alone; not thread-safe.
class InputScanner {
 public:
  using TickSource = uint32_t (*)();
  // Waits up to `timeout_ms` (tests replace the real wait).
  using WaitHook = void (*)(uint32_t timeout_ms);

  // A blocked file is retried at most this often: once per idle pause, the
  // rate at which a polling loop retried it, so the limit of tries is
  // reached after the same time however often passes run.
  static constexpr uint32_t kRetryIntervalMs = 200;
  // Tries of a held file at that pace; beyond them it is logged once and
  // tried every kSlowRetryMs.
  static constexpr int kMaxTries = 600;
  static constexpr uint32_t kSlowRetryMs = 10000;
  // Files not tried before that one pass tries; the others wait for the
  // next pass.
  static constexpr int kMaxFilesPerPass = 10;
  // The longest wait between a pass that claimed nothing and the next one.
  static constexpr uint32_t kIdlePauseMs = 200;
  // The directory is read at least this often, events or not.
  static constexpr uint32_t kFullReadMs = 60000;
  // The wait before a claim that could not be recorded is tried again.
  static constexpr uint32_t kJournalRetryMs = 1000;

  // `ticks` replaces the millisecond tick count and `wait` the wait between
  // passes (tests); `use_events` false runs without a watch, as on a file
  // system that has no change events.
  explicit InputScanner(TickSource ticks = nullptr, WaitHook wait = nullptr,
                        bool use_events = true);

  // One pass. Returns true with `path` set to the claimed file (ending in
  // ".log"), which is then in RequestsInFlight: the caller takes the entry
  // over (InFlightRequest::Adopt). False when nothing could be claimed.
  // Throws Err for an undeletable invalid file.
  bool ScanInput(ServerConfig& config, std::string& path);

  // The wait after a pass that claimed nothing: kIdlePauseMs at most, less
  // when a blocked or unfinished file falls due sooner; ends early when a
  // request file is closed after writing or moved into the directory. True
  // when a change ended it.
  bool WaitForChange();

  // How long WaitForChange would wait now.
  uint32_t NextWaitMs() const;

  // Whether the input directory is being watched.
  bool watching() const { return watch_.watching(); }
  // How many passes read the directory (tests).
  uint64_t directory_reads() const { return directory_reads_; }

  const BlockedFileTable& blocked() const { return blocked_; }
  // How many files named like requests that are no regular files are known.
  size_t special_files() const { return special_.size(); }

  // Records every claim in `journal` before its renaming (none: no record).
  // A claim that cannot be recorded is not made; it is tried again later.
  void SetJournal(RequestJournal* journal) { journal_ = journal; }
  // The journal record of the last claim (empty without a journal).
  const std::string& claimed_journal_id() const { return claimed_journal_id_; }

 private:
  uint32_t Now() const;
  // Notes that something must be looked at again at tick `due`.
  void DueAt(uint32_t due);
  // Watches the input directory of the settings (again, if need be).
  void FollowInputDirectory(const std::string& directory, const std::string& mask);
  // Takes in one event; true when it is one to wake the loop for.
  bool OnEvent(const platform::DirectoryWatch::Event& event);
  // The pass over the files of `directory` (the settings' input directory)
  // that match `mask` (its input mask).
  bool ReadDirectory(ServerConfig& config, const std::string& directory, const std::string& mask,
                     std::string& path);
  // Logs an entry that is no regular file once (again if its kind changes).
  void NoteSpecialFile(const std::string& name, const std::string& path, platform::EntryKind kind);
  // Forgets the files this whole reading of the directory did not find.
  void ForgetUnseen();

  TickSource ticks_;
  WaitHook wait_;
  bool use_events_;
  BlockedFileTable blocked_;
  WriterTracker writers_;
  platform::DirectoryWatch watch_;
  std::string watched_dir_;
  std::string pattern_;     // the input mask without its directory
  bool changed_ = true;     // events since the last reading
  bool look_again_ = true;  // the last reading left work for later
  bool read_once_ = false;
  uint32_t last_read_ = 0;  // tick of the last reading
  uint64_t directory_reads_ = 0;
  std::optional<uint32_t> next_due_;  // tick of the earliest retry due
  RequestJournal* journal_ = nullptr;
  std::string claimed_journal_id_;
  // Files named like requests that are no regular files: kind, and the
  // reading that last found them.
  struct SpecialFile {
    platform::EntryKind kind;
    uint64_t seen_in;
  };
  std::unordered_map<std::string, SpecialFile> special_;
  // Files already reported found whose claim waits for the journal, by the
  // reading that last found them.
  std::unordered_map<std::string, uint64_t> announced_;
};

}  // namespace zemb

#endif  // ZEMB_CORE_INPUT_SCAN_H_
