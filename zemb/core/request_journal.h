#ifndef ZEMB_CORE_REQUEST_JOURNAL_H_
#define ZEMB_CORE_REQUEST_JOURNAL_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zemb/platform/flush.h"
#include "zemb/platform/private_directory.h"
#include "zemb/platform/unique_fd.h"

namespace zemb {

// What the journal holds of one claimed request until its response is in
// place: enough to answer it after a crash even when its request file is
// gone.
struct JournalRecord {
  enum State {
    kClaimed = 0,        // claimed: the host may have it (its later records
                         // are not all flushed); its request file tells what
                         // it asked
    kAcknowledged = 1,   // read: status file in place (or being renamed from
                         // `placing_path`); the host may have it
    kAnswered = 2,       // answer known, its response file not yet in place
    kPlacing = 3,        // response written to `placing_path`, being renamed
    kPlacingStatus = 4,  // journals of earlier versions only: a status-only
                         // request's status being renamed from `placing_path`
    kPlaced = 5,         // response renamed into place, its flush under way
                         // (noted, not flushed: another request's flush may
                         // carry the note to the device before the files;
                         // the record's boot tells a power cut since)
  };
  State state = kClaimed;
  std::string request_path;  // the claimed "<n>.log"
  long long number = 0;      // request number (field 001)
  int width = 8;             // digits of the answer names
  int transaction_code = 0;  // field 011
  std::string echoed;        // field 003 as a negative answer repeats it
  std::string response;      // kAnswered, kPlacing: the response file's bytes
  // kAcknowledged, kPlacing: the temporary file ("<n>.tmp") renamed into
  // place. Found by its name and told by its bytes (the status text, or
  // `response`), so that a remount that changes the device changes nothing.
  std::string placing_path;

  friend bool operator==(const JournalRecord&, const JournalRecord&) = default;
};

// The crash journal: one append-only file, "journal", in a private
// directory beside the settings file, of checksummed records (a whole record
// of a request, or its end). A request is recorded, and its record flushed,
// before its claiming rename; it is forgotten once its answer files are on
// the device; whatever is left at start-up was interrupted.
//
// Begin and Update wait for their record to reach the device; records of
// concurrent callers share one flush. Note and Finish do not flush (any
// later flush carries them): a killed process loses no entry it wrote, a
// lost note leaves the claim (which answers as much), and a lost end only
// repeats a step that is safe to repeat. Each record keeps the boot of the
// system it was written in (platform::BootIdentity): a record of another
// boot may have reached the device before files whose names and bytes a
// power cut then lost; and whether this version wrote it, whose callers
// note a request's acknowledgement before it may reach the host
// (ClaimAloneNeverSent). The file is rewritten from the open records alone
// (compaction) when it reaches its size limit, at start-up, and after a
// failed write or flush: at once, and else before anything else is appended
// (CatchUp). A record cut short by a crash, and anything after it, is
// ignored. The file's first line names its format (kFormat): a journal of
// a newer format is refused, one of an older format this version reads is
// converted at start-up, logged once its records are in the new file
// ("Di\xE1rio de pedidos convertido"): the one-file-per-record journal
// ("<id>.rec", format 1) and the journal file whose records name no boot
// (format 2; their records of no known boot). Records naming their file by
// device and inode are read as naming it by its name. A journal that
// cannot be written at start-up is opened all the same and rewritten once
// it can be (CatchUp), as after any failed write.
//
// A reserve file ("reserve", the size limit's bytes) keeps room for a
// compaction on a full disk: a compaction that finds no room removes it
// first; the next compaction that needs no reserve makes it again.
// Thread-safe.
class RequestJournal {
 public:
  static constexpr char kDirectoryName[] = "zemb-journal";
  static constexpr char kFileName[] = "journal";
  static constexpr char kReserveName[] = "reserve";
  static constexpr char kLockName[] = "lock";  // held by the one writer
  // How long an open waits for a writer that holds the lock to end.
  static constexpr uint32_t kLockWaitMs = 10000;
  static constexpr uint32_t kLockRetryMs = 100;
  static constexpr size_t kCompactBytes = 1 << 20;
  // The format this version writes (its file's first line); a change of
  // the file's bytes needs a new one, and a new version of the project
  // (journal-formats.txt).
  static constexpr int kFormat = 3;

  // The journal directory beside `settings_path` (created when missing), its
  // records read back and the file compacted (when it cannot be written
  // yet, later: CatchUp). Null, with the path and the cause logged (and put
  // in `refusal` when given), when it cannot be opened, a journal left
  // there cannot be read back (or is of a newer format), or another journal
  // (of this process or another) has it open. `compact_bytes`: the file's
  // size limit. `boot`: the boot its records are written in (when not
  // given, the system's platform::BootIdentity(); "" not known).
  static std::unique_ptr<RequestJournal> OpenBeside(
      const std::string& settings_path, size_t compact_bytes = kCompactBytes,
      const std::optional<std::string>& boot = std::nullopt, std::string* refusal = nullptr);

  // Records a new claim of `request_path`, and returns once it is on the
  // device; `id` names the record. False when it could not be written or
  // flushed (logged once per cause until a write succeeds): there is then
  // no such record.
  bool Begin(const std::string& request_path, std::string& id);
  // Begin for several claims at once: their records are appended together
  // and share one flush; `ids` names them in the order of `request_paths`.
  // False (ids empty) when they could not all be written and flushed: there
  // is then no record of any.
  bool BeginMany(const std::vector<std::string>& request_paths, std::vector<std::string>& ids);
  // Replaces the record `id`, and returns once it is on the device. False
  // (logged as above) when it could not be written or flushed: the record is
  // then as before.
  bool Update(const std::string& id, const JournalRecord& record);
  // Replaces the record `id` without waiting for the device (the next flush
  // carries it). False (logged as above) when it could not be written.
  bool Note(const std::string& id, const JournalRecord& record);
  // Drops the record `id`.
  void Finish(const std::string& id);

  // Rewrites the file from the open records when a write failed since, so
  // that records ended meanwhile (Finish) are gone from it, and tells
  // whether appends work again after failing. True when the file holds the
  // records as they stand.
  bool CatchUp();

  // Removes the journal file (and the reserve) when no record is open and
  // the file holds none, for a version that reads no journal of this one
  // (zembd --drain). Nothing may be written after. False, with the reason
  // in `why`, when it cannot.
  bool Discard(std::string& why);

  // Every open record, by id.
  std::vector<std::pair<std::string, JournalRecord>> Records();

  // Whether the record `id` was last written while the system ran the boot
  // it runs now: its files' names and bytes not flushed then were lost to
  // no power cut since (a kill keeps them). False when it was written in
  // another boot, or it is not known in which (journals of earlier
  // versions, a boot that cannot be told).
  bool WrittenThisBoot(const std::string& id);
  // Whether the record `id`, a claim alone, tells that its request never
  // reached the host: it was written in this boot (a kill since, no power
  // cut) by a writer whose callers note a request's acknowledgement before
  // anything lets it reach the host (this version on; not journals of
  // earlier versions, whose callers did not stop when that note failed).
  bool ClaimAloneNeverSent(const std::string& id);
  // The identity of the boot this journal's records are written in.
  const std::string& boot() const { return boot_; }

  const std::string& path() const { return directory_.path(); }
  // Bytes of the journal file.
  size_t size();

  // Where a record was last written: the boot, and whether its writer noted
  // acknowledgements first (see ClaimAloneNeverSent).
  struct Origin {
    std::string boot;
    bool acknowledged_first = false;
  };

  // The open records of the journal file in `directory`, read without
  // changing it (for tests and tools). False when there is no such file.
  static bool ReadOpenRecords(const std::string& directory,
                              std::map<std::string, JournalRecord>& records);

  // The journal file holding `records` (written where `origins` says, by
  // id) as this version writes it; exposed for tests.
  static std::string EncodeFile(const std::map<std::string, JournalRecord>& records,
                                const std::map<std::string, Origin>& origins);
  // The text of a record and back (checksummed); exposed for tests.
  static std::string Encode(const JournalRecord& record);
  static bool Decode(const std::string& bytes, JournalRecord& record);

 private:
  explicit RequestJournal(size_t compact_bytes);
  static std::unique_ptr<RequestJournal> Open(const std::string& settings_path,
                                              size_t compact_bytes,
                                              const std::optional<std::string>& boot,
                                              std::string& why);

 public:
 private:
  // Begin, Update and Note: the record `id` becomes `record`.
  bool Write(const std::string& id, const JournalRecord& record, bool flush);
  bool Load(std::string& why);
  // The converted journal is in the new file: the record files go, and the
  // conversion is logged.
  void EndConversion();
  void ConvertRecordFiles(std::vector<std::string>& converted);
  void DropSupersededClaims();
  // Appends one entry, whose change `records_` already holds: a failed
  // write is made good by a compaction. False when neither worked (the
  // file is then to be rewritten).
  bool Append(const std::string& entry);
  // Rewrites the file from `records_` and flushes it, taking the reserve's
  // room when there is no other.
  bool Compact();
  // Writes the reserve file; false (and none) when there is no room.
  bool HoldReserve();
  // A write succeeded: the end of a failure logged before is logged.
  void ReportSuccess();
  // Undoes `record` as the record `id` (after a failed Update) unless it
  // changed since: the record `before` it, or none.
  void Restore(const std::string& id, const JournalRecord& record,
               const std::optional<JournalRecord>& before, const Origin& before_origin);
  // Where the record `id` was last written (boot "" not known).
  Origin OriginOf(const std::string& id) const;
  void ReportFailure(int cause);

  platform::PrivateDirectory directory_;
  platform::UniqueFd writer_lock_;  // kLockName, while this journal lives
  std::string prefix_;              // unique to this run
  std::string boot_;                // platform::BootIdentity() of this run
  const size_t compact_bytes_;
  std::atomic<unsigned long long> next_{0};
  std::atomic<int> last_logged_cause_{0};
  std::atomic<bool> append_failing_{false};  // the last append's write failed

  std::mutex lock_;  // guards what follows
  std::shared_ptr<platform::UniqueFd> file_;
  size_t file_size_ = 0;
  bool rewrite_ = false;  // a write or flush failed: compact before appending
  bool reserve_held_ = false;
  bool converting_ = false;  // an older format read, its new file not yet written
  std::vector<std::string> converted_files_;  // record files read, to remove
  size_t converted_count_ = 0;
  std::map<std::string, JournalRecord> records_;
  std::map<std::string, Origin> origins_;  // by id: where it was last written
  platform::GroupFlush flush_;
};

}  // namespace zemb

#endif  // ZEMB_CORE_REQUEST_JOURNAL_H_
