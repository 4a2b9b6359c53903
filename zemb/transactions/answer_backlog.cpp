#include "zemb/transactions/answer_backlog.h"

#include <algorithm>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "zemb/core/event_log.h"
#include "zemb/core/file_error_text.h"
#include "zemb/core/housekeeping.h"
#include "zemb/core/server_config.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/files.h"
#include "zemb/platform/last_error.h"
#include "zemb/transactions/answer_writer.h"
#include "zemb/transactions/output_room.h"
#include "zemb/transactions/response_placement.h"
#include "zemb/platform/never_destroyed.h"

namespace zemb {
namespace {

struct Entry {
  bool give_back = false;
  JournalRecord record;    // a kept response
  std::string output_dir;  // where it goes
  bool for_room = false;   // its directory had no room at its last try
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
// Never destroyed: entries still there when the process ends (a stop that
// found no room for them) keep their claims and journal records, and no
// destructor of theirs runs after the sets they refer to are gone.
std::list<Entry>& Entries() {
  static platform::NeverDestroyed<std::list<Entry>> entries;
  return entries.get();
}
// Delay of the next give-back of a request that failed before.
std::map<std::string, uint32_t>& GiveBackDelays() {
  static platform::NeverDestroyed<std::map<std::string, uint32_t>> delays;
  return delays.get();
}

uint32_t Now() { return OutputRoom::Now(); }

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

// Tries to write the kept response of `entry`; true when it is in place.
bool TryPlace(Entry& entry) {
  if (PlaceResponse(entry.journal, entry.journal_id, entry.record, entry.output_dir, true)) {
    return true;
  }
  entry.for_room = OutputRoom::Short(entry.output_dir);
  entry.since = Now();
  entry.delay = Doubled(entry.delay);
  return false;
}

// Tries every entry of `entries` once: the finished ones (placed, given
// back or given up) are done and leave the list. True when a response was
// placed.
bool TryEach(std::list<Entry>& entries) {
  bool written = false;
  for (auto it = entries.begin(); it != entries.end();) {
    bool finished = true;
    if (it->give_back) {
      TryGiveBack(*it);
    } else {
      finished = TryPlace(*it);
      written |= finished;
    }
    if (finished) {
      Done(*it);
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
  return written;
}

// The host's answer code (field 009) of a response's text.
std::string AnswerCode(const std::string& response) {
  static constexpr char kField[] = "009-000 = ";
  for (size_t at = 0; at < response.size();) {
    const size_t end = std::min(response.find("\r\n", at), response.size());
    if (response.compare(at, sizeof kField - 1, kField) == 0) {
      return response.substr(at + sizeof kField - 1, end - at - (sizeof kField - 1));
    }
    at = end + 2;
  }
  return "?";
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
  entry.output_dir = output_dir;
  entry.for_room = OutputRoom::Short(output_dir);
  entry.request_path = claim.path();
  entry.journal = journal;
  entry.journal_id = journal_id;
  entry.claim = std::move(claim);
  entry.since = Now();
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
  entry.since = Now();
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
  // A look at each directory short of room: its oldest response kept for
  // room is tried, else a probe file.
  std::list<Entry> due;
  std::vector<OutputRoom::Probe> probes;
  const std::string current_dir = config.OutputDir();
  for (OutputRoom::Probe& probe : OutputRoom::DueProbes()) {
    std::lock_guard<std::mutex> guard(Lock());
    auto it = std::find_if(Entries().begin(), Entries().end(), [&](const Entry& entry) {
      return !entry.give_back && entry.for_room && entry.output_dir == probe.dir;
    });
    if (it != Entries().end()) {
      due.splice(due.end(), Entries(), it);
    } else if (probe.dir != current_dir) {
      // No longer the settings' and nothing waits for it.
      OutputRoom::Forget(probe.dir);
    } else {
      probes.push_back(std::move(probe));
    }
  }
  for (const OutputRoom::Probe& probe : probes) ProbeRoom(probe);

  // Due entries are taken out and handled without the lock: writing files
  // may take its time. A response kept for room is due as soon as its
  // directory is no longer short; once one is written there, the others are
  // tried in the same call.
  bool any_written = false;
  std::list<Entry> kept;
  for (int round = 0; round < 2; ++round) {
    {
      std::lock_guard<std::mutex> guard(Lock());
      for (auto it = Entries().begin(); it != Entries().end();) {
        auto next = std::next(it);
        const bool is_due = !it->give_back && it->for_room ? !OutputRoom::Short(it->output_dir)
                                                           : Now() - it->since >= it->delay;
        if (is_due) due.splice(due.end(), Entries(), it);
        it = next;
      }
    }
    if (due.empty()) break;
    const bool written = TryEach(due);
    kept.splice(kept.end(), due);
    any_written |= written;
    if (!written) break;
  }
  if (any_written) SweepProcessed(config.InputDir(), config.SweepMask(), config.NameWidth());
  OutputRoom::Summarize();
  std::lock_guard<std::mutex> guard(Lock());
  Entries().splice(Entries().end(), kept);
  return Entries().size();
}

bool AnswerBacklog::HoldsClaims(const std::string& output_dir) {
  if (OutputRoom::Held(output_dir)) return true;
  std::lock_guard<std::mutex> guard(Lock());
  return std::any_of(Entries().begin(), Entries().end(), [&](const Entry& entry) {
    return !entry.give_back && entry.for_room && entry.output_dir == output_dir;
  });
}

size_t AnswerBacklog::Flush(ServerConfig& config, uint32_t limit_ms) {
  const uint32_t start = platform::TickCount();
  bool any_written = false;
  std::list<Entry> kept;
  {
    std::lock_guard<std::mutex> guard(Lock());
    kept.splice(kept.end(), Entries());
  }
  const size_t responses = static_cast<size_t>(
      std::count_if(kept.begin(), kept.end(), [](const Entry& entry) { return !entry.give_back; }));
  if (responses > 0) GravaLog("*** Encerrando: %zu resposta(s) pendente(s)", responses);
  for (;;) {
    any_written |= TryEach(kept);
    const bool waiting_for_room =
        std::any_of(kept.begin(), kept.end(), [](const Entry& entry) { return entry.for_room; });
    const uint32_t spent = platform::TicksSince(start);
    if (!waiting_for_room || spent >= limit_ms) break;
    platform::Sleep(std::min(OutputRoom::kProbeMs, limit_ms - spent));
  }
  if (any_written) SweepProcessed(config.InputDir(), config.SweepMask(), config.NameWidth());
  for (Entry& entry : kept) {
    // The next start writes what the journal holds.
    if (entry.journal && entry.record.state != JournalRecord::kAnswered) {
      JournalRecord answered = entry.record;
      answered.state = JournalRecord::kAnswered;
      if (entry.journal->Update(entry.journal_id, answered)) entry.record = std::move(answered);
    }
    GravaLog(
        "*** Resposta n\xE3o gravada: pedido %0*lld, c\xF3"
        "digo %s (%s)",
        entry.record.width, entry.record.number, AnswerCode(entry.record.response).c_str(),
        entry.record.state == JournalRecord::kAnswered ? "guardada no di\xE1rio de pedidos"
                                                       : "perdida");
  }
  const size_t left = kept.size();
  // Their claims and journal records stay: the process ends.
  std::lock_guard<std::mutex> guard(Lock());
  Entries().splice(Entries().end(), kept);
  return left;
}

size_t AnswerBacklog::size() {
  std::lock_guard<std::mutex> guard(Lock());
  return Entries().size();
}

}  // namespace zemb
