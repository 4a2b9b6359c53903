#include "zemb/transactions/response_placement.h"

#include "zemb/transactions/answer_writer.h"

namespace zemb {

JournalRecord PlacingRecord(JournalRecord record, const std::string& temporary,
                            const platform::FileId& file) {
  record.placing_path = temporary;
  record.placing_device = file.device;
  record.placing_inode = file.inode;
  return record;
}

bool PlaceResponse(RequestJournal* journal, const std::string& id, JournalRecord& record,
                   const std::string& output_dir, bool retry) {
  if (journal == nullptr) {
    return PutAnswerFile(output_dir, record.width, record.number, "rsp", record.response, retry);
  }
  PlacementHooks hooks;
  hooks.before_rename = [&](const std::string& temporary, const platform::FileId& file) {
    JournalRecord placing = PlacingRecord(record, temporary, file);
    placing.state = JournalRecord::kPlacing;
    return journal->Update(id, placing);
  };
  hooks.rename_failed = [&] {
    record.state = JournalRecord::kAnswered;
    journal->Update(id, record);
  };
  // The journal holds the bytes (kPlacing): a response cut short by a crash
  // is written again at start-up.
  if (PutAnswerFile(output_dir, record.width, record.number, "rsp", record.response, retry,
                    &hooks, AnswerFlush::kDirectory)) {
    return true;
  }
  if (record.state != JournalRecord::kAnswered) {
    record.state = JournalRecord::kAnswered;
    journal->Update(id, record);
  }
  return false;
}

}  // namespace zemb
