#include "zemb/transactions/interrupted_requests.h"


#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/event_log.h"
#include "zemb/core/housekeeping.h"
#include "zemb/core/requests_in_flight.h"
#include "zemb/core/server_config.h"
#include "zemb/platform/file_writing.h"
#include "zemb/platform/files.h"
#include "zemb/platform/last_error.h"
#include "zemb/transactions/answer_backlog.h"
#include "zemb/transactions/answer_writer.h"
#include "zemb/transactions/negative_answer.h"

namespace zemb {
namespace {

constexpr size_t kEchoedValueMax = 15;

// Puts `bytes` in place as the response of `record`, or keeps it.
void Answer(RequestJournal& journal, const std::string& id, JournalRecord record,
            const std::string& bytes, ServerConfig& config) {
  RequestsInFlight::Add(record.request_path);
  InFlightRequest claim = InFlightRequest::Adopt(record.request_path);
  record.response = bytes;
  if (AnswerBacklog::PlaceOrKeepResponse(std::move(record), config.OutputDir(), &journal, id,
                                         claim)) {
    journal.Finish(id);
  }
}

// Renames a request that never got an answer back to its ".ENV" name, to be
// claimed again.
void GiveBack(RequestJournal& journal, const std::string& id, const JournalRecord& record) {
  if (!ReturnClaimedRequest(record.request_path)) {
    // Without its ".log" but with its ".ENV" it was never claimed; with
    // neither it is gone and cannot be answered.
    const int error = platform::LastError();
    std::string upper = record.request_path;
    std::string lower = upper;
    if (upper.size() >= 3) {
      upper.replace(upper.size() - 3, 3, "ENV");
      lower.replace(lower.size() - 3, 3, "env");
    }
    if (platform::KindOf(error) != platform::ErrorKind::kNotFound) {
      GravaLog("*** Pedido abandonado: %s", record.request_path.c_str());
    } else if (!platform::FileExists(upper) && !platform::FileExists(lower)) {
      GravaLog("*** Pedido abandonado: %s (arquivo n\xE3o existe; sem resposta)",
               record.request_path.c_str());
    }
  }
  journal.Finish(id);
}

// True when `path` is the file `file` and holds other bytes than `bytes`:
// written without a flush, it was cut short by a power cut.
bool CutShort(const std::string& path, const platform::FileId& file, const std::string& bytes) {
  std::string held;
  return platform::IsFile(path, file) && platform::ReadRegularFile(path, held) && held != bytes;
}

// Renames the status file of an acknowledged request into place when the
// crash came before its renaming: its temporary file is still there, holding
// the status text (a later "<n>.tmp" on the same inode holds the response).
// A status put in place cut short is written again.
void PlaceUnplacedStatus(const JournalRecord& record) {
  if (record.placing_path.empty()) return;
  const platform::FileId file{record.placing_device, record.placing_inode};
  const std::string text = StatusText(record.number, record.width);
  std::string status = record.placing_path;
  status.replace(status.size() - 3, 3, "sta");
  std::string bytes;
  if (platform::IsFile(record.placing_path, file) &&
      platform::ReadRegularFile(record.placing_path, bytes) && bytes == text) {
    RenameOver(record.placing_path, status, -1);
  } else if (CutShort(status, file, text)) {
    const std::string dir = status.substr(0, status.rfind('/') + 1);
    PutAnswerFile(dir, record.width, record.number, "sta", text, false);
  }
}

}  // namespace

JournalRecord AcknowledgedRecord(const FieldMap& map, const std::string& request_path, int width) {
  JournalRecord record;
  record.state = JournalRecord::kAcknowledged;
  record.request_path = request_path;
  record.number = map.request_number;
  record.width = width;
  record.transaction_code = map.transaction_code;
  for (const FieldEntry& entry : map.entries()) {
    if (entry.field == 3) record.echoed = entry.text.substr(0, kEchoedValueMax);
  }
  return record;
}

void RecoverInterruptedRequests(RequestJournal& journal, ServerConfig& config) {
  for (auto& [id, record] : journal.Records()) {
    switch (record.state) {
      case JournalRecord::kClaimed:
        GiveBack(journal, id, record);
        break;
      case JournalRecord::kPlacingStatus: {
        // Its temporary file still there: no status was seen, so nothing
        // was answered; otherwise the status in place was the whole answer.
        const platform::FileId file{record.placing_device, record.placing_inode};
        if (platform::IsFile(record.placing_path, file)) {
          GiveBack(journal, id, record);
        } else {
          journal.Finish(id);
        }
        break;
      }
      case JournalRecord::kAcknowledged: {
        PlaceUnplacedStatus(record);
        const std::string response =
            AnswerFilePath(config.OutputDir(), record.width, record.number, "rsp");
        if (platform::FileExists(response)) {
          // Put in place just before the stop (an older one is removed when
          // a request is claimed).
          journal.Finish(id);
          break;
        }
        GravaLog("*** Pedido interrompido: %s", record.request_path.c_str());
        FieldMap map;
        map.request_number = record.number;
        map.transaction_code = record.transaction_code;
        map.catalogue_row = FindTransaction(record.transaction_code);
        map.AddText(3, 0, record.echoed);
        BuildNegativeAnswer(map, kOutcomeUnknown, record.width);
        Answer(journal, id, record, ResponseText(map), config);
        break;
      }
      case JournalRecord::kAnswered:
        Answer(journal, id, record, record.response, config);
        break;
      case JournalRecord::kPlacing: {
        // Its temporary file still there: the renaming did not happen. The
        // file was not flushed: one cut short (by a power cut), in place or
        // not, is written again from the journal's bytes.
        const platform::FileId file{record.placing_device, record.placing_inode};
        std::string response = record.placing_path;
        response.replace(response.size() - 3, 3, "rsp");
        if (CutShort(record.placing_path, file, record.response) ||
            CutShort(response, file, record.response)) {
          Answer(journal, id, record, record.response, config);
          break;
        }
        if (platform::IsFile(record.placing_path, file)) {
          if (!RenameOver(record.placing_path, response, -1)) {
            Answer(journal, id, record, record.response, config);
            break;
          }
          platform::SyncDirectory(response.substr(0, response.rfind('/') + 1));
        }
        journal.Finish(id);
        break;
      }
    }
  }
  SweepProcessed(config.InputDir(), config.SweepMask(), config.NameWidth());
}

}  // namespace zemb
