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

InputScanner::InputScanner(TickSource ticks, WaitHook wait, bool use_events)
    : ticks_(ticks), wait_(wait), use_events_(use_events) {}

uint32_t InputScanner::Now() const { return ticks_ ? ticks_() : platform::TickCount(); }

void InputScanner::DueAt(uint32_t due) {
  // Signed differences of wrapping ticks: earlier or later, wrap or not.
  if (!next_due_ || static_cast<int32_t>(due - *next_due_) < 0) next_due_ = due;
}

uint32_t InputScanner::NextWaitMs() const {
  if (!next_due_) return kIdlePauseMs;
  const int32_t left = static_cast<int32_t>(*next_due_ - Now());
  if (left <= 0) return 0;
  return static_cast<uint32_t>(left) < kIdlePauseMs ? static_cast<uint32_t>(left) : kIdlePauseMs;
}

bool InputScanner::OnEvent(const Event& event) {
  const bool request_name = platform::MatchesMask(event.name, pattern_);
  writers_.OnEvent(event, request_name);
  // Events were lost, or the directory went: anything may have changed.
  if (event.kind == Event::kOverflow || event.kind == Event::kGone) {
    changed_ = true;
    return true;
  }
  if (!request_name) return false;
  switch (event.kind) {
    case Event::kWritten:
      changed_ = true;
      return false;  // its close after writing wakes the loop
    case Event::kClosedAfterWrite:
    case Event::kMovedIn:
      changed_ = true;
      // A held file closed (or another put in its place): tried at once,
      // whatever its pace.
      blocked_.MakeDue(event.name);
      return true;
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

void InputScanner::FollowInputDirectory(const std::string& directory, const std::string& mask) {
  if (!use_events_) return;
  if (directory == watched_dir_ && watch_.Covers(directory)) return;
  const size_t slash = mask.find_last_of(platform::kPathSeparators);
  pattern_ = slash == std::string::npos ? mask : mask.substr(slash + 1);
  watched_dir_ = directory;
  watch_.Watch(directory);
  // Whatever was learnt belonged to another directory or an ended watch.
  writers_.Forget();
  changed_ = true;
}

bool InputScanner::ScanInput(ServerConfig& config, std::string& path) {
  const std::string directory = config.InputDir();
  const std::string mask = config.InputMask();
  FollowInputDirectory(directory, mask);
  watch_.ReadEvents([this](const Event& event) { return OnEvent(event); });

  const uint32_t now = Now();
  const bool due = !read_once_ || now - last_read_ >= kFullReadMs;
  // A held file's next try, or another retry planned.
  const bool retry_due = next_due_ && static_cast<int32_t>(now - *next_due_) >= 0;
  if (watch_.complete() && !changed_ && !look_again_ && !due && !retry_due) return false;
  changed_ = false;
  look_again_ = false;
  read_once_ = true;
  last_read_ = now;
  ++directory_reads_;
  next_due_.reset();
  return ReadDirectory(config, directory, mask, path);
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
  std::erase_if(announced_, [reading](const auto& item) { return item.second != reading; });
}

bool InputScanner::ReadDirectory(ServerConfig& config, const std::string& directory,
                                 const std::string& mask, std::string& path) {
  platform::DirectorySearch search(mask);
  int first_tries = 0;
  std::string name;
  platform::EntryKind kind = platform::EntryKind::kOther;
  while (search.NextEntry(name, kind)) {
    std::string full_path = directory + name;
    if (kind != platform::EntryKind::kRegular) {
      NoteSpecialFile(name, full_path, kind);
      continue;
    }
    if (!special_.empty()) special_.erase(name);
    auto announced = announced_.find(name);
    if (announced != announced_.end()) announced->second = directory_reads_;

    BlockedFileTable::Entry* blocked = blocked_.Find(name);
    WriterTracker::Verdict verdict = WriterTracker::Verdict::kUndecided;
    if (blocked) {
      blocked->seen_in = directory_reads_;
      // Its own pace: retried when due, or at once when it changed.
      const uint32_t now = Now();
      const uint32_t pace = blocked->slow ? kSlowRetryMs : kRetryIntervalMs;
      if (!blocked->due_now && now - blocked->last_try < pace) {
        DueAt(blocked->last_try + pace);
        continue;
      }
      blocked->due_now = false;
      blocked->last_try = now;
      if (++blocked->tries > kMaxTries && !blocked->slow) {
        blocked->slow = true;
        GravaLog("*** Arquivo %s em grava\xE7\xE3o h\xE1 %u s", full_path.c_str(),
                 static_cast<unsigned>((now - blocked->since) / 1000));
      }
    } else {
      // Not known yet to be finished: as if it had not arrived yet.
      verdict = writers_.Check(name, full_path, Now());
      if (verdict == WriterTracker::Verdict::kUndecided) {
        look_again_ = true;
        DueAt(writers_.QuietDue(name));
        continue;
      }
      // This pass has tried its share of new files: the others wait for
      // the next one. (A badly named file is deleted below: not counted.)
      if (IsValidRequestName(name, config.NameWidth()) && ++first_tries > kMaxFilesPerPass) {
        look_again_ = true;
        DueAt(Now());
        continue;
      }
    }

    DeleteStaleResponse(name, config.OutputDir());
    if (CheckRequestName(name, full_path, config.NameWidth())) continue;

    std::string target = full_path;
    target.replace(target.size() - 3, 3, "log");
    // Once per file: not again while its claim waits for the journal.
    if (!blocked && announced == announced_.end()) {
      GravaLog("Arquivo %s encontrado", full_path.c_str());
    }

    if (blocked) verdict = writers_.Check(name, full_path, Now());
    const bool in_use = verdict != WriterTracker::Verdict::kFree;
    // Recorded before it is claimed, so a crash at any point leaves it known.
    std::string journal_id;
    if (journal_ && !in_use && !journal_->Begin(target, journal_id)) {
      if (!blocked) announced_[name] = directory_reads_;
      DueAt(Now() + kJournalRetryMs);  // the pass due then reads the directory again
      return false;
    }
    // In flight before it exists under its new name, so no sweep can take it.
    RequestsInFlight::Add(target);
    if (RenameOver(full_path, target, blocked ? 0 : -1, in_use)) {
      blocked_.Remove(name);
      announced_.erase(name);
      writers_.Claimed(name);
      path = target;
      claimed_journal_id_ = journal_id;
      look_again_ = true;  // more files may be waiting
      return true;
    }
    RequestsInFlight::Remove(target);
    if (!journal_id.empty()) journal_->Finish(journal_id);

    if (!blocked) {
      // Reported found (and its failed renaming) once: from now on a held file.
      announced_.erase(name);
      blocked = &blocked_.Add(name, Now(), directory_reads_);
    }
    DueAt(blocked->last_try + (blocked->slow ? kSlowRetryMs : kRetryIntervalMs));
  }
  // The whole directory was read: what it no longer holds is forgotten.
  if (search.opened()) ForgetUnseen();
  return false;
}

}  // namespace zemb
