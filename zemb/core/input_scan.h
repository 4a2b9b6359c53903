#ifndef ZEMB_CORE_INPUT_SCAN_H_
#define ZEMB_CORE_INPUT_SCAN_H_

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zemb/core/blocked_file_table.h"
#include "zemb/core/writer_tracker.h"
#include "zemb/platform/directory_search.h"
#include "zemb/platform/directory_watch.h"

namespace zemb {

class RequestJournal;
class ServerConfig;

// Claims request files from the input directory, oldest first: the files
// waiting are kept in memory in the order they were first seen, learnt from
// the directory's change events (a name created, written, closed after
// writing or moved in) and from readings of the whole directory: one at the
// start, one after events were lost or the watch ended or came to stand for
// another directory, and one every kFullReadMs as a safety net. Without
// complete events (no watch, or a network share whose events miss what other
// machines write) the directory is read every kPollReadMs instead: that is
// how files are found there. A claim takes the first waiting file it can,
// renaming it to "<digits>.log", without reading the directory: its cost
// does not grow with the number of files waiting. Files found in one reading
// follow each other in the order the directory gives them. Invalid names are
// deleted. A file not known yet to be finished (WriterTracker's quiet
// period) is passed over as if it had not arrived yet: not logged, not
// counted against the files tried in one pass.
//
// A file held open by others (its renaming refused: WriterTracker, or the
// system) never stops the server: it leaves the waiting files for a
// BlockedFileTable where each one has its own pace (every kRetryIntervalMs
// for kMaxTries tries, then logged once and tried every kSlowRetryMs), the
// table of them has no limit, and a pass tries at most kMaxFilesPerPass
// files it has not tried before, leaving the rest to the next pass, so the
// files behind any number of held ones are reached. Anything else named like
// a request (a directory, link, FIFO, socket or device) is logged once with
// its kind and left alone. Each file is reported once: "encontrado" at its
// first try, however often its claim waits for the journal.
//
// With a journal, a claim takes with it up to `places` - 1 more of the
// files waiting that are known finished (the caller's free places): their
// records share one flush, they are renamed at once, and the next passes
// return them first, without recording them again.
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
  // Without complete events, the directory is read this often (while passes
  // run: at every idle pause at most).
  static constexpr uint32_t kPollReadMs = 200;
  // Whether the input directory's name still stands for the watched
  // directory (not a link pointed elsewhere, nor another directory put in its
  // place) is looked at this often: on some systems it costs an open.
  static constexpr uint32_t kCoverCheckMs = 200;
  // The wait before a claim that could not be recorded is tried again.
  static constexpr uint32_t kJournalRetryMs = 1000;
  // The most claims one journal flush records.
  static constexpr int kMaxClaimsPerFlush = 64;

  // `ticks` replaces the millisecond tick count and `wait` the wait between
  // passes (tests); `use_events` false runs without a watch, as on a file
  // system that has no change events.
  explicit InputScanner(TickSource ticks = nullptr, WaitHook wait = nullptr,
                        bool use_events = true);

  // One pass. Returns true with `path` set to the claimed file (ending in
  // ".log"), which is then in RequestsInFlight: the caller takes the entry
  // over (InFlightRequest::Adopt). False when nothing could be claimed.
  // Throws Err for an undeletable invalid file. `places`: how many requests
  // the caller can start now (this one included); claims beyond the first
  // are kept ready for the next passes.
  bool ScanInput(ServerConfig& config, std::string& path, int places = 1);

  // Takes one claim kept ready (its path and journal record) off the
  // scanner, for a caller that stops claiming; false when none is left.
  bool TakeReady(std::string& path, std::string& journal_id);
  // How many claims are kept ready.
  size_t ready() const { return ready_.size(); }

  // The wait after a pass that claimed nothing: kIdlePauseMs at most, less
  // when a blocked or unfinished file falls due sooner; ends early when a
  // request file is closed after writing or moved into the directory. True
  // when a change ended it.
  bool WaitForChange();

  // How long WaitForChange would wait now.
  uint32_t NextWaitMs() const;

  // Takes in the events queued, without claiming anything (while no claim
  // can be made, so that the queue does not overflow).
  void TakeEvents();

  // Whether the input directory is being watched.
  bool watching() const { return watch_.watching(); }
  // Whether the files waiting are known without reading the directory: a
  // working watch whose events tell every change.
  bool complete() const { return use_events_ && watch_.complete(); }
  // The request files known to wait: new ones and held ones.
  size_t waiting() const { return waiting_.size() + static_cast<size_t>(blocked_.count()); }
  // Tests: the events queued are lost, as when the system's queue overflows.
  void LoseQueuedEvents() { watch_.LoseQueuedEvents(); }
  // How many times the directory was read (tests).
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
  // What a pass made of one file.
  enum class Outcome { kClaimed, kHeld, kJournalWait, kPassedOver };

  uint32_t Now() const;
  // Notes that something must be looked at again at tick `due`.
  void DueAt(uint32_t due);
  // Watches the input directory of the settings (again, if need be).
  void FollowInputDirectory(const std::string& directory, const std::string& mask);
  // Takes in one event; true when it is one to wake the loop for.
  bool OnEvent(const platform::DirectoryWatch::Event& event);
  // Adds `name` at the end of the files waiting, unless it is known.
  void NoteWaiting(const std::string& name);
  // Forgets everything about `name`: it went.
  void Drop(const std::string& name);
  // Takes `name` off the files waiting.
  void Unqueue(const std::string& name);
  // Reads the whole directory (the settings' input directory and mask): new
  // files join the files waiting, what it no longer holds is forgotten.
  void ReadDirectory(const std::string& directory, const std::string& mask);
  // Tries the held files whose turn has come; true when one was claimed.
  Outcome TryHeld(ServerConfig& config, const std::string& directory, std::string& path);
  // Tries the files waiting, oldest first; true when one was claimed.
  Outcome TryWaiting(ServerConfig& config, const std::string& directory, std::string& path);
  // The claim of one file: `blocked` its entry when it is held.
  Outcome TryClaim(ServerConfig& config, const std::string& name, const std::string& full_path,
                   BlockedFileTable::Entry* blocked, WriterTracker::Verdict verdict,
                   std::string& path);
  // The files waiting after `name` that a claim can take with it: regular,
  // validly named, known finished; at most `count`.
  std::vector<std::string> Companions(ServerConfig& config, const std::string& directory,
                                      const std::string& name, int count);
  // Claims the companions recorded with `ids` (one renaming each), keeping
  // those claimed ready; the others are held files from now on.
  void ClaimCompanions(const std::string& directory, const std::vector<std::string>& names,
                       const std::vector<std::string>& ids);
  // A file whose renaming was refused becomes a held file.
  void Hold(const std::string& name, BlockedFileTable::Entry* blocked);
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
  std::string pattern_;    // the input mask without its directory
  bool must_read_ = true;  // events lost, a new watch: the directory is read
  bool read_once_ = false;
  uint32_t last_read_ = 0;  // tick of the last reading
  uint64_t directory_reads_ = 0;
  uint32_t last_watch_try_ = 0;           // tick of the latest try to watch
  uint32_t last_cover_check_ = 0;         // tick the watch was last found to cover the name
  bool held_due_now_ = false;             // a held file changed: tried at the next pass
  std::optional<uint32_t> next_due_;      // tick of the earliest waiting file due
  std::optional<uint32_t> held_due_;      // tick of the earliest held file's retry
  std::optional<uint32_t> journal_wait_;  // no claim before this tick
  RequestJournal* journal_ = nullptr;
  std::string claimed_journal_id_;
  int places_ = 1;  // the current pass's: see ScanInput
  // Claimed with an earlier claim's flush, returned first.
  struct Ready {
    std::string path;
    std::string journal_id;
  };
  std::deque<Ready> ready_;
  // The files waiting, by the order they were first seen; each name with
  // its place and the reading that last found it.
  struct Waiting {
    uint64_t order;
    uint64_t seen_in;
  };
  std::map<uint64_t, std::string> queue_;
  std::unordered_map<std::string, Waiting> waiting_;
  uint64_t next_order_ = 0;
  // Files named like requests that are no regular files: kind, and the
  // reading that last found them.
  struct SpecialFile {
    platform::EntryKind kind;
    uint64_t seen_in;
  };
  std::unordered_map<std::string, SpecialFile> special_;
  // Files already reported found whose claim waits for the journal.
  std::unordered_set<std::string> announced_;
};

}  // namespace zemb

#endif  // ZEMB_CORE_INPUT_SCAN_H_
