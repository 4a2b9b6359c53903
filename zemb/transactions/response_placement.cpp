#include "zemb/transactions/response_placement.h"

#include "zemb/transactions/answer_writer.h"

namespace zemb {
namespace {

// The journal learns that `record` is answered (its response kept for a
// retry); `record` says so only once the journal holds it.
void RecordAnswered(RequestJournal& journal, const std::string& id, JournalRecord& record) {
  if (record.state == JournalRecord::kAnswered) return;
  JournalRecord answered = record;
  answered.state = JournalRecord::kAnswered;
  if (journal.Update(id, answered)) record.state = JournalRecord::kAnswered;
}

}  // namespace

JournalRecord PlacingRecord(JournalRecord record, const std::string& temporary) {
  record.placing_path = temporary;
  return record;
}

bool PlaceResponse(RequestJournal* journal, const std::string& id, JournalRecord& record,
                   const std::string& output_dir, bool retry) {
  if (journal == nullptr) {
    return PutAnswerFile(output_dir, record.width, record.number, "rsp", record.response, retry);
  }
  bool journal_refused = false;
  PlacementHooks hooks;
  hooks.before_rename = [&](const std::string& temporary) {
    JournalRecord placing = PlacingRecord(record, temporary);
    placing.state = JournalRecord::kPlacing;
    journal_refused = !journal->Update(id, placing);
    return !journal_refused;
  };
  hooks.rename_failed = [&] { RecordAnswered(*journal, id, record); };
  // A kill from here on leaves the note: a response then gone from its
  // place was taken away. Another request's journal flush may carry the
  // note to the device before the answer files: after a power cut (another
  // boot) a response gone is written again.
  hooks.after_rename = [&] {
    if (journal_refused) return;
    JournalRecord placed = record;
    placed.state = JournalRecord::kPlaced;
    journal->Note(id, placed);
  };
  // The journal holds the bytes (kPlacing): a response cut short by a crash
  // is written again at start-up. Its bytes are flushed before its renaming,
  // its name and its status's after it (one flush of the directory, shared):
  // only then may the request's record end.
  if (PutAnswerFile(output_dir, record.width, record.number, "rsp", record.response, retry, &hooks,
                    AnswerFlush::kAll)) {
    return true;
  }
  // The answer does not wait for the journal: put in place flushed, as the
  // journal would have held it. Its record (acknowledged, or answered)
  // ends when the journal can be written again; a crash before that finds
  // the response in place.
  if (journal_refused && PutAnswerFile(output_dir, record.width, record.number, "rsp",
                                       record.response, retry, nullptr, AnswerFlush::kAll)) {
    return true;
  }
  RecordAnswered(*journal, id, record);
  return false;
}

}  // namespace zemb
