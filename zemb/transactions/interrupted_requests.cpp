#include "zemb/transactions/interrupted_requests.h"

#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/claimed_request.h"
#include "zemb/core/event_log.h"
#include "zemb/core/file_error_text.h"
#include "zemb/core/housekeeping.h"
#include "zemb/core/requests_in_flight.h"
#include "zemb/core/server_config.h"
#include "zemb/platform/file_writing.h"
#include "zemb/platform/files.h"
#include "zemb/platform/flush.h"
#include "zemb/platform/last_error.h"
#include "zemb/transactions/answer_backlog.h"
#include "zemb/transactions/answer_writer.h"
#include "zemb/transactions/negative_answer.h"
#include "zemb/transactions/request_reader.h"

namespace zemb {
namespace {

constexpr size_t kEchoedValueMax = 15;

// The directory of the answer files of `record`: where its temporary file
// was, else the output directory now set.
std::string AnswerDirectory(const JournalRecord& record, ServerConfig& config) {
  const size_t slash = record.placing_path.find_last_of(platform::kPathSeparators);
  return slash == std::string::npos ? config.OutputDir() : record.placing_path.substr(0, slash + 1);
}

// Puts `bytes` in place in `dir` as the response of `record`, or keeps it.
void Answer(RequestJournal& journal, const std::string& id, JournalRecord record,
            const std::string& bytes, const std::string& dir) {
  RequestsInFlight::Add(record.request_path);
  InFlightRequest claim = InFlightRequest::Adopt(record.request_path);
  record.response = bytes;
  if (AnswerBacklog::PlaceOrKeepResponse(std::move(record), dir, &journal, id, claim)) {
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

// What a crash left under an answer file's name, told by the bytes it was
// to hold (answer files are put in place before their bytes are flushed).
enum class Left {
  kNothing,
  kWhole,
  kCut,    // ours, cut short: a beginning of the bytes, or zeros
  kOther,  // something else
};

Left WhatIsLeft(const std::string& path, const std::string& bytes) {
  std::string held;
  if (!platform::ReadRegularFile(path, held)) {
    return platform::LastErrorIs(platform::ErrorKind::kNotFound) ? Left::kNothing : Left::kOther;
  }
  if (held == bytes) return Left::kWhole;
  if (held.size() < bytes.size() && bytes.compare(0, held.size(), held) == 0) return Left::kCut;
  if (held.size() <= bytes.size() && held.find_first_not_of('\0') == std::string::npos) {
    return Left::kCut;
  }
  return Left::kOther;
}

// How far the status file of a request went before the crash.
enum class StatusStep {
  kPlaced,    // in place: a status that is gone was taken away
  kRenaming,  // in place, or still under "<n>.tmp"
  kUnknown,   // not known to be in place (its claim alone, or its name may
              // have been lost to a power cut): written when it is not there
};

// Writes the status file of `record` in `dir` again when the crash cut it
// short in place or, as `step` allows, left it under "<n>.tmp" (whole or
// cut) or none at all.
void RepairStatus(const JournalRecord& record, const std::string& dir, StatusStep step) {
  const std::string text = StatusText(record.number, record.width);
  const Left placed = WhatIsLeft(AnswerFilePath(dir, record.width, record.number, "sta"), text);
  if (placed == Left::kWhole || placed == Left::kOther) return;
  bool write = placed == Left::kCut || step == StatusStep::kUnknown;
  if (!write && step == StatusStep::kRenaming) {
    const Left unplaced = WhatIsLeft(AnswerFilePath(dir, record.width, record.number, "tmp"), text);
    write = unplaced == Left::kWhole || unplaced == Left::kCut;
  }
  if (write) {
    PutAnswerFile(dir, record.width, record.number, "sta", text, false, nullptr,
                  AnswerFlush::kAll);
  }
}

// A request the host may have had, whose answer is unknown: its status in
// place, then a negative answer, unless a response is in place already.
void AnswerInterrupted(RequestJournal& journal, const std::string& id, const JournalRecord& record,
                       const std::string& dir, StatusStep step) {
  RepairStatus(record, dir, step);
  if (platform::FileExists(AnswerFilePath(dir, record.width, record.number, "rsp"))) {
    // Put in place just before the stop, flushed (an older one is removed
    // when a request is claimed).
    journal.Finish(id);
    return;
  }
  GravaLog("*** Pedido interrompido: %s", record.request_path.c_str());
  FieldMap map;
  map.request_number = record.number;
  map.transaction_code = record.transaction_code;
  map.catalogue_row = FindTransaction(record.transaction_code);
  map.AddText(3, 0, record.echoed);
  BuildNegativeAnswer(map, kOutcomeUnknown, record.width);
  Answer(journal, id, record, ResponseText(map), dir);
}

// The request file of a claim: "<n>.log", or back under that name when the
// claiming rename did not reach the disk (the host may have had it all the
// same: it is answered, never claimed again).
bool FindClaimedFile(const std::string& path) {
  if (platform::FileExists(path)) return true;
  for (const char* extension : {"ENV", "env"}) {
    std::string unclaimed = path;
    unclaimed.replace(unclaimed.size() - 3, 3, extension);
    if (platform::FileExists(unclaimed)) return RenameOver(unclaimed, path, -1);
  }
  return false;
}

// A request known by its claim alone (what followed was not flushed): read
// again from its request file and answered as the worker would have been
// interrupted.
void AnswerClaimed(RequestJournal& journal, const std::string& id, const JournalRecord& record,
                   ServerConfig& config) {
  if (!FindClaimedFile(record.request_path)) {
    GravaLog("*** Pedido abandonado: %s (arquivo n\xE3o existe; sem resposta)",
             record.request_path.c_str());
    journal.Finish(id);
    return;
  }
  FieldMap map;
  int read_error = 0;
  platform::UniqueFile stream = OpenClaimedRequest(record.request_path, nullptr, &read_error);
  if (!stream && read_error == 0) {
    journal.Finish(id);  // not a file: logged and removed
    return;
  }
  const std::string dir = config.OutputDir();
  const int width = config.NameWidth();
  if (!(stream && ReadRequest(map, std::move(stream), &read_error)) && read_error == 0) {
    GravaLog("*** Pedido %s ignorado: %d linhas v\xE1lidas", record.request_path.c_str(),
             map.count());
    journal.Finish(id);
    return;
  }
  if (read_error != 0) {
    // The host may have had it: never given back, but answered as
    // interrupted with what could be read, under the number its file is
    // named after when its field 001 could not be read.
    GravaLog("*** Erro ao ler %s: %s", record.request_path.c_str(),
             FileErrorText(read_error).c_str());
    long long named = 0;
    if (!HasRequestNumber(map)) {
      if (!NumberOfClaimedName(record.request_path, named)) {
        GravaLog("*** Pedido abandonado: %s", record.request_path.c_str());
        journal.Finish(id);
        return;
      }
      map.request_number = named;
    }
    AnswerInterrupted(journal, id, AcknowledgedRecord(map, record.request_path, width), dir,
                      StatusStep::kUnknown);
    return;
  }
  if (IsStatusOnly(map)) {
    // Its status is its whole answer; nothing went to the host.
    const std::string text = StatusText(map.request_number, width);
    if (WhatIsLeft(AnswerFilePath(dir, width, map.request_number, "sta"), text) == Left::kWhole ||
        PutAnswerFile(dir, width, map.request_number, "sta", text, false, nullptr,
                      AnswerFlush::kAll)) {
      journal.Finish(id);
    } else {
      GiveBack(journal, id, record);
    }
    return;
  }
  AnswerInterrupted(journal, id, AcknowledgedRecord(map, record.request_path, width), dir,
                    StatusStep::kUnknown);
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
    // A record of another boot (or of none known) may have reached the
    // device with a later flush while the names and bytes of its answer
    // files had not: a power cut since lost them, so an answer file gone is
    // written again. Written in this boot (a kill): what was renamed into
    // place stayed there, and an answer file gone was taken away by the
    // point of sale.
    const bool power_cut = !journal.WrittenThisBoot(id);
    // A claim alone after a kill, of a writer that notes the acknowledgement
    // before the status file (and the host): never sent, so served like a
    // new request.
    if (record.state == JournalRecord::kClaimed && journal.ClaimAloneNeverSent(id)) {
      GiveBack(journal, id, record);
      continue;
    }
    const StatusStep placed_status = power_cut ? StatusStep::kUnknown : StatusStep::kPlaced;
    // Recorded before its claiming rename: a request file back under its
    // ".ENV" name lost that rename to a power cut, and is claimed now (never
    // again by the scan).
    if (record.state != JournalRecord::kPlacingStatus) FindClaimedFile(record.request_path);
    switch (record.state) {
      case JournalRecord::kClaimed:
        AnswerClaimed(journal, id, record, config);
        break;
      case JournalRecord::kPlacingStatus:
        // Earlier versions: its temporary file still there, no status was
        // seen, so nothing was answered; otherwise the status in place was
        // the whole answer.
        if (platform::FileExists(record.placing_path)) {
          GiveBack(journal, id, record);
        } else {
          journal.Finish(id);
        }
        break;
      case JournalRecord::kAcknowledged:
        AnswerInterrupted(journal, id, record, AnswerDirectory(record, config),
                          power_cut ? StatusStep::kUnknown : StatusStep::kRenaming);
        break;
      case JournalRecord::kAnswered:
        RepairStatus(record, config.OutputDir(), placed_status);
        Answer(journal, id, record, record.response, config.OutputDir());
        break;
      case JournalRecord::kPlacing:
      case JournalRecord::kPlaced: {
        // The journal holds the response: one cut short (in place or still
        // under "<n>.tmp") is written again. Neither there: one never noted
        // in place (kPlacing) is written again, nothing tells it was ever
        // there; one noted in place was taken away by the point of sale
        // after a kill, and after a power cut its names may have been lost
        // (the note reached the device with a later flush): written again,
        // its status with it.
        const std::string dir = AnswerDirectory(record, config);
        const Left placed =
            WhatIsLeft(AnswerFilePath(dir, record.width, record.number, "rsp"), record.response);
        const Left unplaced =
            WhatIsLeft(AnswerFilePath(dir, record.width, record.number, "tmp"), record.response);
        RepairStatus(record, dir, placed_status);
        // A response whole in place had its bytes flushed before its
        // renaming; its name is flushed now, or it is written again.
        if (placed == Left::kCut || placed == Left::kOther ||
            (placed == Left::kNothing && (unplaced != Left::kNothing || power_cut ||
                                          record.state == JournalRecord::kPlacing)) ||
            (placed == Left::kWhole && !platform::SyncDirectory(dir))) {
          Answer(journal, id, record, record.response, dir);
        } else {
          journal.Finish(id);
        }
        break;
      }
    }
  }
  SweepProcessed(config.InputDir(), config.SweepMask(), config.NameWidth());
}

}  // namespace zemb
