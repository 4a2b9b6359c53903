#include "zemb/core/input_scan.h"

#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/housekeeping.h"
#include "zemb/core/request_journal.h"
#include "zemb/core/requests_in_flight.h"
#include "zemb/core/server_config.h"
#include "zemb/platform/clock.h"
#include "zemb/platform/directory_search.h"
#include "zemb/platform/files.h"

namespace zemb {

using Event = platform::DirectoryWatch::Event;

namespace {

// Whether tick `a` comes before tick `b` (signed differences of wrapping
// ticks: earlier or later, wrap or not).
bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

// Keeps in `slot` the earlier of itself and `due`.
void Earliest(std::optional<uint32_t>& slot, uint32_t due) {
  if (!slot || Before(due, *slot)) slot = due;
}

}  // namespace

InputScanner::InputScanner(TickSource ticks, WaitHook wait, bool use_events)
    : ticks_(ticks), wait_(wait), use_events_(use_events) {}

uint32_t InputScanner::Now() const { return ticks_ ? ticks_() : platform::TickCount(); }

void InputScanner::DueAt(uint32_t due) { Earliest(next_due_, due); }

uint32_t InputScanner::NextWaitMs() const {
  if (held_due_now_ || !ready_.empty()) return 0;
  std::optional<uint32_t> due = next_due_;
  if (held_due_) Earliest(due, *held_due_);
  // Nothing is claimed before the journal's retry: the other dates wait.
  if (journal_wait_) due = journal_wait_;
  if (!due) return kIdlePauseMs;
  const int32_t left = static_cast<int32_t>(*due - Now());
  if (left <= 0) return 0;
  return static_cast<uint32_t>(left) < kIdlePauseMs ? static_cast<uint32_t>(left) : kIdlePauseMs;
}

void InputScanner::NoteWaiting(const std::string& name) {
  if (blocked_.Find(name)) return;
  auto [it, added] = waiting_.try_emplace(name, Waiting{next_order_, directory_reads_});
  if (added) queue_.emplace(next_order_++, name);
}

void InputScanner::Unqueue(const std::string& name) {
  auto it = waiting_.find(name);
  if (it == waiting_.end()) return;
  queue_.erase(it->second.order);
  waiting_.erase(it);
}

void InputScanner::Drop(const std::string& name) {
  Unqueue(name);
  blocked_.Remove(name);
  special_.erase(name);
  announced_.erase(name);
  writers_.Claimed(name);
}

bool InputScanner::OnEvent(const Event& event) {
  const bool request_name = platform::MatchesMask(event.name, pattern_);
  writers_.OnEvent(event, request_name);
  // Events were lost, or the directory went: anything may have changed.
  if (event.kind == Event::kOverflow || event.kind == Event::kGone) {
    must_read_ = true;
    return true;
  }
  if (!request_name) return false;
  switch (event.kind) {
    case Event::kWritten:
      NoteWaiting(event.name);
      return false;  // its close after writing wakes the loop
    case Event::kClosedAfterWrite:
    case Event::kMovedIn:
      NoteWaiting(event.name);
      // A held file closed (or another put in its place): tried at once,
      // whatever its pace.
      if (BlockedFileTable::Entry* blocked = blocked_.Find(event.name)) {
        blocked->due_now = true;
        held_due_now_ = true;
      }
      return true;
    case Event::kMovedOut:
    case Event::kRemoved:
      Drop(event.name);
      return false;
    default:
      return false;
  }
}

bool InputScanner::WaitForChange() {
  const uint32_t timeout = NextWaitMs();
  if (wait_) {
    wait_(timeout);
    return false;
  }
  return watch_.Wait(timeout, [this](const Event& event) { return OnEvent(event); });
}

void InputScanner::TakeEvents() {
  watch_.ReadEvents([this](const Event& event) { return OnEvent(event); });
}

void InputScanner::FollowInputDirectory(const std::string& directory, const std::string& mask) {
  const size_t slash = mask.find_last_of(platform::kPathSeparators);
  pattern_ = slash == std::string::npos ? mask : mask.substr(slash + 1);
  const uint32_t now = Now();
  if (directory != watched_dir_ || !read_once_) {
    // Whatever was learnt belonged to another directory.
    queue_.clear();
    waiting_.clear();
    announced_.clear();
    watched_dir_ = directory;
    writers_.Forget();
    must_read_ = true;
    if (use_events_) watch_.Watch(directory);
    last_watch_try_ = now;
    last_cover_check_ = now;
    return;
  }
  if (!use_events_) return;
  if (watch_.watching()) {
    if (Before(now, last_cover_check_ + kCoverCheckMs)) return;
    last_cover_check_ = now;
    if (watch_.Covers(directory)) return;
  } else if (Before(now, last_watch_try_ + kPollReadMs)) {
    return;  // no watch: tried again at the pace of the readings that stand for it
  }
  last_watch_try_ = now;
  last_cover_check_ = now;
  const bool had_watch = watch_.watching();
  if (watch_.Watch(directory) || had_watch) {
    // A new watch, or an ended one: only a reading tells what is there.
    writers_.Forget();
    must_read_ = true;
  }
}

bool InputScanner::TakeReady(std::string& path, std::string& journal_id) {
  if (ready_.empty()) return false;
  path = std::move(ready_.front().path);
  journal_id = std::move(ready_.front().journal_id);
  ready_.pop_front();
  return true;
}

bool InputScanner::ScanInput(ServerConfig& config, std::string& path, int places) {
  // Claimed already: returned before anything else is looked at.
  if (TakeReady(path, claimed_journal_id_)) return true;
  places_ = places < 1 ? 1 : (places > kMaxClaimsPerFlush ? kMaxClaimsPerFlush : places);
  const std::string directory = config.InputDir();
  const std::string mask = config.InputMask();
  FollowInputDirectory(directory, mask);
  TakeEvents();
  writers_.SetEventsComplete(complete());

  const uint32_t now = Now();
  const uint32_t period = complete() ? kFullReadMs : kPollReadMs;
  if (must_read_ || !read_once_ || now - last_read_ >= period) ReadDirectory(directory, mask);

  if (journal_wait_) {
    if (Before(now, *journal_wait_)) return false;
    journal_wait_.reset();
  }
  if (held_due_now_ || (held_due_ && !Before(now, *held_due_))) {
    const Outcome outcome = TryHeld(config, directory, path);
    if (outcome == Outcome::kClaimed) return true;
    if (outcome == Outcome::kJournalWait) return false;
  }
  next_due_.reset();
  return TryWaiting(config, directory, path) == Outcome::kClaimed;
}

namespace {

// The kind of a file that is no regular file, in the log's words.
const char* KindText(platform::EntryKind kind) {
  switch (kind) {
    case platform::EntryKind::kDirectory:
      return "diret\xF3rio";
    case platform::EntryKind::kLink:
      return "link simb\xF3lico";
    case platform::EntryKind::kFifo:
      return "FIFO";
    case platform::EntryKind::kSocket:
      return "socket";
    case platform::EntryKind::kDevice:
      return "dispositivo";
    case platform::EntryKind::kRegular:
    case platform::EntryKind::kOther:
      break;
  }
  return "tipo especial";
}

}  // namespace

void InputScanner::NoteSpecialFile(const std::string& name, const std::string& path,
                                   platform::EntryKind kind) {
  auto [it, added] = special_.try_emplace(name, SpecialFile{kind, directory_reads_});
  it->second.seen_in = directory_reads_;
  if (!added && it->second.kind == kind) return;
  it->second.kind = kind;
  // Never opened, never followed, never removed: it is not ours.
  GravaLog("*** Tipo de Arquivo Invalido: \"%s\" (%s) ignorado", path.c_str(), KindText(kind));
}

void InputScanner::ForgetUnseen() {
  const uint64_t reading = directory_reads_;
  blocked_.DropUnseen(reading);
  std::erase_if(special_, [reading](const auto& item) { return item.second.seen_in != reading; });
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (it->second.seen_in == reading) {
      ++it;
      continue;
    }
    queue_.erase(it->second.order);
    writers_.Claimed(it->first);
    it = waiting_.erase(it);
  }
  std::erase_if(announced_, [this](const std::string& name) {
    return !waiting_.contains(name) && !blocked_.Find(name);
  });
}

void InputScanner::ReadDirectory(const std::string& directory, const std::string& mask) {
  must_read_ = false;
  read_once_ = true;
  last_read_ = Now();
  const uint64_t reading = ++directory_reads_;
  // Without complete events a quiet period rests on the readings.
  const bool listed_matters = !complete();
  platform::DirectorySearch search(mask);
  std::string name;
  platform::EntryKind kind = platform::EntryKind::kOther;
  while (search.NextEntry(name, kind)) {
    if (kind != platform::EntryKind::kRegular) {
      NoteSpecialFile(name, directory + name, kind);
      continue;
    }
    if (!special_.empty()) special_.erase(name);
    if (listed_matters) writers_.Listed(name, last_read_);
    if (BlockedFileTable::Entry* blocked = blocked_.Find(name)) {
      blocked->seen_in = reading;
      continue;
    }
    auto [it, added] = waiting_.try_emplace(name, Waiting{next_order_, reading});
    if (added) {
      queue_.emplace(next_order_++, name);
    } else {
      it->second.seen_in = reading;
    }
  }
  // The whole directory was read: what it no longer holds is forgotten.
  if (search.opened()) ForgetUnseen();
}

InputScanner::Outcome InputScanner::TryHeld(ServerConfig& config, const std::string& directory,
                                            std::string& path) {
  held_due_now_ = false;
  held_due_.reset();
  for (const std::string& name : blocked_.Names()) {
    BlockedFileTable::Entry* blocked = blocked_.Find(name);
    if (!blocked) continue;
    // Its own pace: retried when due, or at once when it changed.
    const uint32_t now = Now();
    const uint32_t pace = blocked->slow ? kSlowRetryMs : kRetryIntervalMs;
    if (!blocked->due_now && now - blocked->last_try < pace) {
      Earliest(held_due_, blocked->last_try + pace);
      continue;
    }
    const std::string full_path = directory + name;
    platform::EntryKind kind = platform::EntryKind::kOther;
    if (!platform::EntryKindOf(full_path, kind)) {
      Drop(name);  // gone without being claimed
      continue;
    }
    if (kind != platform::EntryKind::kRegular) {
      blocked_.Remove(name);
      NoteSpecialFile(name, full_path, kind);
      continue;
    }
    blocked->due_now = false;
    blocked->last_try = now;
    if (++blocked->tries > kMaxTries && !blocked->slow) {
      blocked->slow = true;
      GravaLog("*** Arquivo %s em grava\xE7\xE3o h\xE1 %u s", full_path.c_str(),
               static_cast<unsigned>((now - blocked->since) / 1000));
    }
    const WriterTracker::Verdict verdict = writers_.Check(name, full_path, now);
    const Outcome outcome = TryClaim(config, name, full_path, blocked, verdict, path);
    if (outcome == Outcome::kClaimed || outcome == Outcome::kJournalWait) {
      // The others due are tried on the next pass.
      held_due_now_ = true;
      return outcome;
    }
  }
  return Outcome::kPassedOver;
}

InputScanner::Outcome InputScanner::TryWaiting(ServerConfig& config, const std::string& directory,
                                               std::string& path) {
  int first_tries = 0;
  // The next one is found after each: a claim may take others off the queue.
  uint64_t order = 0;
  for (auto it = queue_.begin(); it != queue_.end(); it = queue_.upper_bound(order)) {
    order = it->first;
    const std::string name = it->second;
    const std::string full_path = directory + name;
    platform::EntryKind kind = platform::EntryKind::kOther;
    if (!platform::EntryKindOf(full_path, kind)) {
      Drop(name);  // gone meanwhile
      continue;
    }
    if (kind != platform::EntryKind::kRegular) {
      Unqueue(name);
      NoteSpecialFile(name, full_path, kind);
      continue;
    }
    if (!special_.empty()) special_.erase(name);
    // Not known yet to be finished: as if it had not arrived yet.
    const WriterTracker::Verdict verdict = writers_.Check(name, full_path, Now());
    if (verdict == WriterTracker::Verdict::kUndecided) {
      DueAt(writers_.QuietDue(name));
      continue;
    }
    // This pass has tried its share of new files: the others wait for the
    // next one. (A badly named file is deleted: not counted.)
    if (IsValidRequestName(name, config.NameWidth()) && ++first_tries > kMaxFilesPerPass) {
      DueAt(Now());
      return Outcome::kPassedOver;
    }
    const Outcome outcome = TryClaim(config, name, full_path, nullptr, verdict, path);
    if (outcome == Outcome::kClaimed || outcome == Outcome::kJournalWait) return outcome;
  }
  return Outcome::kPassedOver;
}

InputScanner::Outcome InputScanner::TryClaim(ServerConfig& config, const std::string& name,
                                             const std::string& full_path,
                                             BlockedFileTable::Entry* blocked,
                                             WriterTracker::Verdict verdict, std::string& path) {
  DeleteStaleResponse(name, config.OutputDir());
  if (CheckRequestName(name, full_path, config.NameWidth())) {
    Drop(name);
    return Outcome::kPassedOver;
  }

  std::string target = full_path;
  target.replace(target.size() - 3, 3, "log");
  // Once per file: not again while its claim waits for the journal.
  if (!blocked && !announced_.contains(name)) {
    GravaLog("Arquivo %s encontrado", full_path.c_str());
  }

  const bool in_use = verdict != WriterTracker::Verdict::kFree;
  // Recorded before it is claimed, so a crash at any point leaves it known;
  // the files waiting behind it that are ready too are recorded with it.
  const std::string directory = full_path.substr(0, full_path.size() - name.size());
  std::vector<std::string> companions;
  std::string journal_id;
  std::vector<std::string> companion_ids;
  if (journal_ && !in_use) {
    if (places_ > 1) companions = Companions(config, directory, name, places_ - 1);
    std::vector<std::string> targets{target};
    for (const std::string& companion : companions) {
      std::string companion_target = directory + companion;
      companion_target.replace(companion_target.size() - 3, 3, "log");
      targets.push_back(std::move(companion_target));
    }
    std::vector<std::string> ids;
    if (!journal_->BeginMany(targets, ids)) {
      if (!blocked) announced_.insert(name);
      journal_wait_ = Now() + kJournalRetryMs;
      return Outcome::kJournalWait;
    }
    journal_id = ids.front();
    companion_ids.assign(ids.begin() + 1, ids.end());
  }
  // In flight before it exists under its new name, so no sweep can take it.
  RequestsInFlight::Add(target);
  const bool claimed = RenameOver(full_path, target, blocked ? 0 : -1, in_use);
  if (claimed) {
    blocked_.Remove(name);
    Unqueue(name);
    announced_.erase(name);
    writers_.Claimed(name);
    path = target;
    claimed_journal_id_ = journal_id;
  } else {
    RequestsInFlight::Remove(target);
    if (!journal_id.empty()) journal_->Finish(journal_id);
    Hold(name, blocked);
  }
  if (!companions.empty()) ClaimCompanions(directory, companions, companion_ids);
  if (claimed) return Outcome::kClaimed;
  // Its companions need not wait for it.
  if (TakeReady(path, claimed_journal_id_)) return Outcome::kClaimed;
  return Outcome::kHeld;
}

void InputScanner::Hold(const std::string& name, BlockedFileTable::Entry* blocked) {
  if (!blocked) {
    // Reported found (and its failed renaming) once: from now on a held file.
    announced_.erase(name);
    Unqueue(name);
    blocked = &blocked_.Add(name, Now(), directory_reads_);
  }
  Earliest(held_due_, blocked->last_try + (blocked->slow ? kSlowRetryMs : kRetryIntervalMs));
}

std::vector<std::string> InputScanner::Companions(ServerConfig& config,
                                                  const std::string& directory,
                                                  const std::string& name, int count) {
  std::vector<std::string> found;
  // A bounded look: what is not taken now is claimed on its own later.
  int looked = 0;
  const int look_limit = count + kMaxFilesPerPass;
  for (auto it = queue_.begin();
       it != queue_.end() && static_cast<int>(found.size()) < count && looked < look_limit; ++it) {
    const std::string& other = it->second;
    if (other == name) continue;
    ++looked;
    if (!IsValidRequestName(other, config.NameWidth())) continue;
    const std::string full_path = directory + other;
    platform::EntryKind kind = platform::EntryKind::kOther;
    if (!platform::EntryKindOf(full_path, kind) || kind != platform::EntryKind::kRegular) continue;
    if (writers_.Check(other, full_path, Now()) != WriterTracker::Verdict::kFree) continue;
    found.push_back(other);
  }
  for (const std::string& other : found) {
    DeleteStaleResponse(other, config.OutputDir());
    if (!announced_.contains(other)) {
      GravaLog("Arquivo %s encontrado", (directory + other).c_str());
      // Not again if its claim waits for the journal.
      announced_.insert(other);
    }
  }
  return found;
}

void InputScanner::ClaimCompanions(const std::string& directory,
                                   const std::vector<std::string>& names,
                                   const std::vector<std::string>& ids) {
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const std::string full_path = directory + name;
    std::string target = full_path;
    target.replace(target.size() - 3, 3, "log");
    RequestsInFlight::Add(target);
    if (RenameOver(full_path, target, -1, false)) {
      Unqueue(name);
      announced_.erase(name);
      writers_.Claimed(name);
      ready_.push_back(Ready{std::move(target), ids[i]});
      continue;
    }
    RequestsInFlight::Remove(target);
    journal_->Finish(ids[i]);
    Hold(name, nullptr);
  }
}

}  // namespace zemb
