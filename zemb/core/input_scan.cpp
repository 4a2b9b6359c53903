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

InputScanner::InputScanner(TickSource ticks, WaitHook wait) : ticks_(ticks), wait_(wait) {}

uint32_t InputScanner::Now() const { return ticks_ ? ticks_() : platform::TickCount(); }

void InputScanner::DueAt(uint32_t from, uint32_t delay) {
  const uint32_t due = from + delay;
  // Signed differences of wrapping ticks: earlier or later, wrap or not.
  if (!next_due_ || static_cast<int32_t>(due - *next_due_) < 0) next_due_ = due;
}

uint32_t InputScanner::NextWaitMs() const {
  if (!next_due_) return kIdlePauseMs;
  const int32_t left = static_cast<int32_t>(*next_due_ - Now());
  if (left <= 0) return 0;
  return static_cast<uint32_t>(left) < kIdlePauseMs ? static_cast<uint32_t>(left) : kIdlePauseMs;
}

void InputScanner::WaitForChange() {
  const uint32_t timeout = NextWaitMs();
  if (wait_) {
    wait_(timeout);
  } else {
    platform::Sleep(timeout);
  }
}

bool InputScanner::ScanInput(ServerConfig& config, std::string& path) {
  next_due_.reset();
  platform::DirectorySearch search(config.InputMask());
  int seen = 0;
  std::string name;
  while (search.Next(name)) {
    if (++seen > kMaxFilesPerPass) throw Err("*** Erro Arquivo bloqueado![3]");

    int blocked_index = blocked_.Find(name);
    if (blocked_index >= 0) {
      BlockedFileTable::Entry& entry = blocked_.entry(blocked_index);
      uint32_t now = Now();
      if (now - entry.last_try < kRetryIntervalMs) {
        DueAt(entry.last_try, kRetryIntervalMs);
        continue;
      }
      entry.last_try = now;
      if (++entry.tries > kMaxTries) throw Err("*** Erro Arquivo bloqueado![1]");
    }

    DeleteStaleResponse(name, config.OutputDir());
    std::string full_path = config.InputDir() + name;
    if (CheckRequestName(name, full_path, config.NameWidth())) continue;

    std::string target = full_path;
    target.replace(target.size() - 3, 3, "log");
    if (blocked_index < 0) GravaLog("Arquivo %s encontrado", full_path.c_str());

    const bool in_use = platform::ProbeOpenWriters(full_path) == platform::OpenWriters::kSome;
    // Recorded before it is claimed, so a crash at any point leaves it known.
    std::string journal_id;
    if (journal_ && !in_use && !journal_->Begin(target, journal_id)) {
      DueAt(Now(), kJournalRetryMs);
      return false;
    }
    // In flight before it exists under its new name, so no sweep can take it.
    RequestsInFlight::Add(target);
    if (RenameOver(full_path, target, blocked_index, in_use)) {
      blocked_.Free(blocked_index);
      path = target;
      claimed_journal_id_ = journal_id;
      return true;
    }
    RequestsInFlight::Remove(target);
    if (!journal_id.empty()) journal_->Finish(journal_id);

    if (blocked_index < 0) {
      if (blocked_.full()) throw Err("*** Erro Arquivo bloqueado![2]");
      blocked_index = blocked_.Add(name, Now());
    }
    DueAt(blocked_.entry(blocked_index).last_try, kRetryIntervalMs);
  }
  return false;
}

}  // namespace zemb
