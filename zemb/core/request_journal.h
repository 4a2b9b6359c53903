#ifndef ZEMB_CORE_REQUEST_JOURNAL_H_
#define ZEMB_CORE_REQUEST_JOURNAL_H_

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zemb/platform/private_directory.h"

namespace zemb {

// What the journal holds of one claimed request until its response is in
// place: enough to answer it after a crash even when its request file is
// gone.
struct JournalRecord {
  enum State {
    kClaimed = 0,        // being claimed or read; nothing sent to the host yet
    kAcknowledged = 1,   // status file in place (or being renamed from
                         // `placing_path`); the host may have it
    kAnswered = 2,       // answer known, its response file not yet in place
    kPlacing = 3,        // response written to `placing_path`, being renamed
    kPlacingStatus = 4,  // status-only request: its status written to
                         // `placing_path`, being renamed; that status is its
                         // whole answer
  };
  State state = kClaimed;
  std::string request_path;  // the claimed "<n>.log"
  long long number = 0;      // request number (field 001)
  int width = 8;             // digits of the answer names
  int transaction_code = 0;  // field 011
  std::string echoed;        // field 003 as a negative answer repeats it
  std::string response;      // kAnswered, kPlacing: the response file's bytes
  // kAcknowledged, kPlacing, kPlacingStatus: the temporary file renamed into place, and which file
  // it is (device and inode): still there after a crash means not yet placed.
  std::string placing_path;
  unsigned long long placing_device = 0;
  unsigned long long placing_inode = 0;

  friend bool operator==(const JournalRecord&, const JournalRecord&) = default;
};

// The crash journal: one small file per claimed request in a private
// directory beside the settings file, each replaced whole (a crash at any
// point leaves every record readable, old or new) and carrying a checksum.
// A request is recorded before its claiming rename and forgotten once its
// response is in place; whatever is left at start-up was interrupted.
// Thread-safe.
class RequestJournal {
 public:
  static constexpr char kDirectoryName[] = "zemb-journal";

  // The journal directory beside `settings_path` (created when missing).
  // Null, with the path and the cause logged, when it cannot be opened.
  static std::unique_ptr<RequestJournal> OpenBeside(const std::string& settings_path);

  // Records a new claim of `request_path`; `id` names the record. False when
  // it could not be written (logged once per cause until a write succeeds).
  bool Begin(const std::string& request_path, std::string& id);
  // Replaces the record `id`. False (logged as above) when it could not.
  bool Update(const std::string& id, const JournalRecord& record);
  // Drops the record `id`.
  void Finish(const std::string& id);

  // Every record left, by id. A record that does not read back whole is
  // logged and dropped.
  std::vector<std::pair<std::string, JournalRecord>> Records();

  const std::string& path() const { return directory_.path(); }

  // The text of a record and back (checksummed); exposed for tests.
  static std::string Encode(const JournalRecord& record);
  static bool Decode(const std::string& bytes, JournalRecord& record);

 private:
  bool Write(const std::string& id, const JournalRecord& record);

  platform::PrivateDirectory directory_;
  std::string prefix_;  // unique to this run
  std::atomic<unsigned long long> next_{0};
  std::atomic<int> last_logged_cause_{0};
};

}  // namespace zemb

#endif  // ZEMB_CORE_REQUEST_JOURNAL_H_
