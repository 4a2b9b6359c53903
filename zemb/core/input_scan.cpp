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
  if (watch_.complete() && !changed_ && !look_again_ && !due) return false;
  changed_ = false;
  look_again_ = false;
  read_once_ = true;
  last_read_ = now;
  ++directory_reads_;
  next_due_.reset();
  return ReadDirectory(config, directory, mask, path);
}

bool InputScanner::ReadDirectory(ServerConfig& config, const std::string& directory,
                                 const std::string& mask, std::string& path) {
  platform::DirectorySearch search(mask);
  int seen = 0;
  std::string name;
  while (search.Next(name)) {
    std::string full_path = directory + name;
    int blocked_index = blocked_.Find(name);
    WriterTracker::Verdict verdict = WriterTracker::Verdict::kUndecided;
    if (blocked_index < 0) {
      // Not known yet to be finished: as if it had not arrived yet.
      verdict = writers_.Check(name, full_path, Now());
      if (verdict == WriterTracker::Verdict::kUndecided) {
        look_again_ = true;
        DueAt(writers_.QuietDue(name));
        continue;
      }
    }

    // A badly named file is deleted below: dealt with, so not counted.
    if (IsValidRequestName(name, config.NameWidth()) && ++seen > kMaxFilesPerPass) {
      throw Err("*** Erro Arquivo bloqueado![3]");
    }

    if (blocked_index >= 0) {
      look_again_ = true;
      BlockedFileTable::Entry& entry = blocked_.entry(blocked_index);
      uint32_t now = Now();
      if (now - entry.last_try < kRetryIntervalMs) {
        DueAt(entry.last_try + kRetryIntervalMs);
        continue;
      }
      entry.last_try = now;
      if (++entry.tries > kMaxTries) throw Err("*** Erro Arquivo bloqueado![1]");
    }

    DeleteStaleResponse(name, config.OutputDir());
    if (CheckRequestName(name, full_path, config.NameWidth())) continue;

    std::string target = full_path;
    target.replace(target.size() - 3, 3, "log");
    if (blocked_index < 0) GravaLog("Arquivo %s encontrado", full_path.c_str());

    if (blocked_index >= 0) verdict = writers_.Check(name, full_path, Now());
    const bool in_use = verdict != WriterTracker::Verdict::kFree;
    // Recorded before it is claimed, so a crash at any point leaves it known.
    std::string journal_id;
    if (journal_ && !in_use && !journal_->Begin(target, journal_id)) {
      look_again_ = true;
      DueAt(Now() + kJournalRetryMs);
      return false;
    }
    // In flight before it exists under its new name, so no sweep can take it.
    RequestsInFlight::Add(target);
    if (RenameOver(full_path, target, blocked_index, in_use)) {
      blocked_.Free(blocked_index);
      writers_.Claimed(name);
      path = target;
      claimed_journal_id_ = journal_id;
      look_again_ = true;  // more files may be waiting
      return true;
    }
    RequestsInFlight::Remove(target);
    if (!journal_id.empty()) journal_->Finish(journal_id);

    if (blocked_index < 0) {
      if (blocked_.full()) throw Err("*** Erro Arquivo bloqueado![2]");
      blocked_index = blocked_.Add(name, Now());
    }
    look_again_ = true;
    DueAt(blocked_.entry(blocked_index).last_try + kRetryIntervalMs);
  }
  return false;
}

}  // namespace zemb
