#include "zemb/transactions/response_placement.h"

#include "zemb/transactions/answer_writer.h"

namespace zemb {

bool PlaceResponse(RequestJournal* journal, const std::string& id, JournalRecord& record,
                   const std::string& output_dir, bool retry) {
  if (journal == nullptr) {
    return PutAnswerFile(output_dir, record.width, record.number, "rsp", record.response, retry);
  }
  PlacementHooks hooks;
  hooks.before_rename = [&](const std::string& temporary, const platform::FileId& file) {
    JournalRecord placing = record;
    placing.state = JournalRecord::kPlacing;
    placing.placing_path = temporary;
    placing.placing_device = file.device;
    placing.placing_inode = file.inode;
    return journal->Update(id, placing);
  };
  hooks.rename_failed = [&] {
    JournalRecord answered = record;
    answered.state = JournalRecord::kAnswered;
    journal->Update(id, answered);
  };
  if (PutAnswerFile(output_dir, record.width, record.number, "rsp", record.response, retry,
                    &hooks)) {
    return true;
  }
  if (record.state != JournalRecord::kAnswered) {
    record.state = JournalRecord::kAnswered;
    journal->Update(id, record);
  }
  return false;
}

}  // namespace zemb
