#include "zemb/transactions/answer_backlog.h"

#include <algorithm>
#include <list>
#include <map>
#include <mutex>

#include "zemb/core/event_log.h"
#include "zemb/core/file_error_text.h"
#include "zemb/core/housekeeping.h"
#include "zemb/core/server_config.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/files.h"
#include "zemb/platform/last_error.h"
#include "zemb/transactions/answer_writer.h"
#include "zemb/transactions/response_placement.h"

namespace zemb {
namespace {

struct Entry {
  bool give_back = false;
  JournalRecord record;  // a kept response
  std::string request_path;
  RequestJournal* journal = nullptr;
  std::string journal_id;
  InFlightRequest claim;
  uint32_t since = 0;
  uint32_t delay = AnswerBacklog::kFirstDelayMs;
};

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
std::list<Entry>& Entries() {
  static std::list<Entry> entries;
  return entries;
}
// Delay of the next give-back of a request that failed before.
std::map<std::string, uint32_t>& GiveBackDelays() {
  static std::map<std::string, uint32_t> delays;
  return delays;
}

uint32_t Doubled(uint32_t delay) {
  return std::min<uint32_t>(delay * 2, AnswerBacklog::kLongestDelayMs);
}

void Done(Entry& entry) {
  if (entry.journal) entry.journal->Finish(entry.journal_id);
  entry.claim.Release();
}

// Gives the request of `entry` back, or gives it up for good: either way
// the entry is finished with.
void TryGiveBack(const Entry& entry) {
  if (ReturnClaimedRequest(entry.request_path)) return;
  // Gone, or a new request of the same number waits: this one cannot come
  // back, and nothing of it reached the host.
  GravaLog("*** Pedido abandonado: %s (%s)", entry.request_path.c_str(),
           FileErrorText(platform::LastError()).c_str());
  std::lock_guard<std::mutex> guard(Lock());
  GiveBackDelays().erase(entry.request_path);
}

}  // namespace

bool ReturnClaimedRequest(const std::string& claimed_path) {
  std::string name = claimed_path;
  if (name.size() >= 3) name.replace(name.size() - 3, 3, "ENV");
  if (!platform::RenameNoReplace(claimed_path, name)) return false;
  GravaLog("*** Pedido devolvido: %s", name.c_str());
  return true;
}

bool AnswerBacklog::PlaceOrKeepResponse(JournalRecord record, const std::string& output_dir,
                                        RequestJournal* journal, const std::string& journal_id,
                                        InFlightRequest& claim) {
  if (PlaceResponse(journal, journal_id, record, output_dir, false)) return true;
  GravaLog("*** Resposta pendente: %s",
           AnswerFilePath(output_dir, record.width, record.number, "rsp").c_str());
  Entry entry;
  entry.record = std::move(record);
  entry.request_path = claim.path();
  entry.journal = journal;
  entry.journal_id = journal_id;
  entry.claim = std::move(claim);
  entry.since = platform::TickCount();
  std::lock_guard<std::mutex> guard(Lock());
  Entries().push_back(std::move(entry));
  return false;
}

void AnswerBacklog::GiveBack(const std::string& request_path, RequestJournal* journal,
                             std::string journal_id, InFlightRequest claim) {
  Entry entry;
  entry.give_back = true;
  entry.request_path = request_path;
  entry.journal = journal;
  entry.journal_id = std::move(journal_id);
  entry.claim = std::move(claim);
  entry.since = platform::TickCount();
  std::lock_guard<std::mutex> guard(Lock());
  auto [it, added] = GiveBackDelays().try_emplace(request_path, kFirstDelayMs);
  (void)added;
  entry.delay = it->second;
  it->second = Doubled(it->second);
  Entries().push_back(std::move(entry));
}

void AnswerBacklog::StatusWritten(const std::string& request_path) {
  std::lock_guard<std::mutex> guard(Lock());
  GiveBackDelays().erase(request_path);
}

uint32_t AnswerBacklog::NextGiveBackDelay(const std::string& request_path) {
  std::lock_guard<std::mutex> guard(Lock());
  auto it = GiveBackDelays().find(request_path);
  return it == GiveBackDelays().end() ? kFirstDelayMs : it->second;
}

size_t AnswerBacklog::RetryDue(ServerConfig& config) {
  // Due entries are taken out and handled without the lock: writing files
  // may take its time.
  std::list<Entry> due;
  {
    std::lock_guard<std::mutex> guard(Lock());
    for (auto it = Entries().begin(); it != Entries().end();) {
      auto next = std::next(it);
      if (platform::TicksSince(it->since) >= it->delay) due.splice(due.end(), Entries(), it);
      it = next;
    }
  }
  if (due.empty()) return size();

  bool any_written = false;
  std::list<Entry> kept;
  for (Entry& entry : due) {
    bool finished = true;
    if (entry.give_back) {
      TryGiveBack(entry);
    } else {
      finished =
          PlaceResponse(entry.journal, entry.journal_id, entry.record, config.OutputDir(), true);
      any_written |= finished;
    }
    if (finished) {
      Done(entry);
    } else {
      entry.since = platform::TickCount();
      entry.delay = Doubled(entry.delay);
      kept.push_back(std::move(entry));
    }
  }
  if (any_written) SweepProcessed(config.InputDir(), config.SweepMask(), config.NameWidth());
  std::lock_guard<std::mutex> guard(Lock());
  Entries().splice(Entries().end(), kept);
  return Entries().size();
}

size_t AnswerBacklog::size() {
  std::lock_guard<std::mutex> guard(Lock());
  return Entries().size();
}

}  // namespace zemb
