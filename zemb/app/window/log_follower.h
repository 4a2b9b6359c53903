#ifndef ZEMB_APP_WINDOW_LOG_FOLLOWER_H_
#define ZEMB_APP_WINDOW_LOG_FOLLOWER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "zemb/platform/clock.h"

namespace zemb {

// Follows the daily log files "LTddmmyy.txt" that another process writes in
// a directory, as `tail -F` would, reading only: each Poll() returns the
// lines completed since the last one. The first poll returns the last
// kBacklogLines lines of the day's file; a line still being written waits
// for its CR LF. At a new date it reads what the old day's file got since,
// then the new day's file from its start. A file cut shorter than what was
// read, or replaced by another (its first bytes changed), is read again
// from its start.
//
// Thread-safety: one thread at a time.
class LogFollower {
 public:
  static constexpr int kBacklogLines = 20;
  // At most this much is read in one poll; of more, the end.
  static constexpr int64_t kMaxRead = 256 * 1024;

  // `directory` as the server's Errlog setting has it (with or without a
  // trailing separator).
  explicit LogFollower(std::string directory);

  // The log lines (Windows-1252, without CR LF) appended since the last poll
  // to the file of `now`'s date.
  std::vector<std::string> Poll(const platform::LocalTime& now);

  // The path of a day's file that exists but could not be opened for
  // reading at the last poll (no rights); empty otherwise.
  const std::string& unreadable() const { return unreadable_; }

  // The daily file's path for `date`.
  std::string PathFor(const platform::LocalTime& date) const;

 private:
  // Appends the complete lines of `path_` from offset_ on to `lines`.
  void ReadNew(std::vector<std::string>* lines, bool backlog_only);

  const std::string directory_;
  bool started_ = false;
  std::string path_;
  int64_t offset_ = 0;  // bytes of path_ consumed (whole lines)
  std::string head_;    // its first bytes when read, to tell a replaced file
  std::string unreadable_;
};

// A log line as the server's window shows it: without the time stamp
// "hh:mm:ss.mmm", from the blank after it on; another text unchanged.
std::string WithoutTimeStamp(const std::string& line);

}  // namespace zemb

#endif  // ZEMB_APP_WINDOW_LOG_FOLLOWER_H_
