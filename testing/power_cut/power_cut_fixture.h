#ifndef ZEMB_TESTING_POWER_CUT_POWER_CUT_FIXTURE_H_
#define ZEMB_TESTING_POWER_CUT_POWER_CUT_FIXTURE_H_

// The real zembd with the power-cut model preloaded (libzemb-power-cut.so):
// the input, output and journal directories keep only what was flushed; a
// run cuts the power at a chosen call, rebuilds the directories from what a
// disk would have kept, restarts zembd on them and looks at every request's
// fate (header-only, tests only, Linux).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/power_cut/durable_disk.h"
#include "testing/test_support.h"
#include "testing/zembd_fixture.h"

namespace zemb::testing {

// Where the power goes: a cut spec for the preloaded library
// ("KINDS:N:WHEN[:PATTERN]", counted from the arming of the run), or empty
// for a cut while the host holds the answer (the test cuts there itself).
// `writeback`: directories (in, out, zemb-journal) whose entries a kernel
// wrote back by itself just before the cut, though no one flushed them.
struct CutPoint {
  std::string at;
  std::vector<std::string> writeback = {};
};

struct PowerCutCase {
  const char* name;
  int answered_before;  // requests sent and answered one at a time before arming
  int sent_after;       // requests sent at once after arming (a burst when > 1)
  CutPoint cut;
  std::optional<CutPoint> recovery_cut = std::nullopt;  // a second cut, in the restart
  // Whether the first request sent after arming must end approved: its
  // approval was on the disk (the response record flushed) at the cut.
  bool in_flight_approved = false;
  bool hold_host = false;  // the host holds its answers until the cut
};

// What became of the requests after the cuts and a last restart.
struct PowerCutOutcome {
  std::string cut;           // where the first cut happened ("" never reached)
  std::string recovery_cut;  // where the second one happened
  int sent = 0;              // requests the point of sale sent (flushed)
  int answered = 0;          // complete answers (.rsp and .sta)
  int approved = 0;
  int interrupted = 0;               // answered "Pedido interrompido"
  std::vector<std::string> torn;     // answer files not complete
  std::vector<int> without_status;   // answered, no status file
  std::vector<int> unanswered;       // sent, never answered
  std::vector<int> sent_twice;       // reached the host more than once
  std::vector<int> turned_negative;  // approved on the disk, answered negatively
  std::vector<int> lost_unsent;      // never answered and never at the host

  bool Clean() const {
    return !cut.empty() && torn.empty() && unanswered.empty() && sent_twice.empty() &&
           turned_negative.empty() && without_status.empty();
  }

  std::string Summary() const {
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    if (cut.empty()) add("cut point never reached");
    if (!torn.empty()) {
      std::string names;
      for (const std::string& name : torn) names += (names.empty() ? "" : " ") + name;
      add(std::to_string(torn.size()) + " torn (" + names + ")");
    }
    auto numbers = [](const std::vector<int>& list) {
      std::string names;
      for (int n : list) names += (names.empty() ? "" : " ") + std::to_string(n);
      return names;
    };
    if (!unanswered.empty()) {
      add(std::to_string(unanswered.size()) + " never answered (" + numbers(unanswered) + ")");
    }
    if (!without_status.empty()) {
      add(std::to_string(without_status.size()) + " without .sta (" + numbers(without_status) +
          ")");
    }
    if (!sent_twice.empty()) {
      add(std::to_string(sent_twice.size()) + " sent twice (" + numbers(sent_twice) + ")");
    }
    if (!turned_negative.empty()) {
      add(std::to_string(turned_negative.size()) + " approval turned negative (" +
          numbers(turned_negative) + ")");
    }
    if (text.empty()) text = "ok";
    return text + " [sent " + std::to_string(sent) + ", approved " + std::to_string(approved) +
           ", interrupted " + std::to_string(interrupted) + "]";
  }
};

// Whether `bytes` is a whole answer file: lines "FFF-OOO = value" with CR LF,
// the last one "999-999 = ".
inline bool CompleteAnswer(const std::string& bytes) {
  const std::string end = "999-999 = \r\n";
  if (bytes.size() < end.size() || bytes.compare(bytes.size() - end.size(), end.size(), end)) {
    return false;
  }
  size_t at = 0;
  while (at < bytes.size()) {
    size_t eol = bytes.find("\r\n", at);
    if (eol == std::string::npos || eol - at < 10) return false;
    const std::string line = bytes.substr(at, eol - at);
    for (size_t i : {0, 1, 2, 4, 5, 6}) {
      if (line[i] < '0' || line[i] > '9') return false;
    }
    if (line[3] != '-' || line.compare(7, 3, " = ") != 0) return false;
    at = eol + 2;
  }
  return true;
}

class PowerCutFixture : public ZembdFixture {
 protected:
  static constexpr double kStartSeconds = 20;
  static constexpr double kCutSeconds = 20;

  void SetUp() override {
    ZembdFixture::SetUp();
    ASSERT_EQ(::access(preload_.c_str(), R_OK), 0) << preload_ << " was not built";
    ::mkdir((dir_ / "zemb-journal").c_str(), 0700);
    ::mkdir(state_.c_str(), 0700);
    NewBoot();
  }

  // The boot id zembd reads from now on (the preloaded library serves it):
  // another after every cut, as the system's after a power cut.
  void NewBoot() { WriteFile(state_ + "/boot_id", "power-cut-boot-" + std::to_string(++boots_)); }

  // zembd with the model preloaded and its power cut at `at` (none: never).
  std::unique_ptr<ChildProcess> StartModelled(const std::string& output_name,
                                              const std::string& at) {
    ::unlink((state_ + "/roots").c_str());
    std::string asan = "verify_asan_link_order=0";
    if (const char* options = std::getenv("ASAN_OPTIONS")) asan = std::string(options) + ":" + asan;
    std::unique_ptr<ChildProcess> zembd =
        StartZembd(output_name, {{"LD_PRELOAD", preload_},
                                 {"ZEMB_POWER_CUT_ROOTS", Roots()},
                                 {"ZEMB_POWER_CUT_STATE", state_},
                                 {"ZEMB_POWER_CUT_AT", at},
                                 {"ASAN_OPTIONS", asan}});
    // Nothing is sent before the model has taken its starting point.
    EXPECT_TRUE(
        WaitFor([&] { return Exists(state_ + "/roots") || !zembd->running(); }, kStartSeconds))
        << zembd->Output();
    return zembd;
  }

  std::string Roots() const {
    return dir_ / "in" + ":" + (dir_ / "out") + ":" + (dir_ / "zemb-journal");
  }

  static std::string Number(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%08d", n);
    return text;
  }

  // Request <n> sent as a point of sale does it: the file written and
  // flushed under another name, renamed to <n>.ENV, the input directory
  // flushed. False when the power was cut first (the model's record stays
  // with the stopped server): the request was never sent.
  bool SendDurably(int n) {
    std::unique_ptr<power_cut::StateLock> lock;
    WaitFor(
        [&] {
          lock = std::make_unique<power_cut::StateLock>(state_, 0.1);
          return lock->held() || Exists(state_ + "/cut");
        },
        kCutSeconds);
    if (!lock->held()) return false;
    const std::string name = dir_ / ("in/" + Number(n));
    SendRequest(dir_ / "in", n);  // written as .tmp, renamed to .ENV
    power_cut::DurableDisk disk(state_);
    int file = ::open((name + ".ENV").c_str(), O_RDONLY | O_CLOEXEC);
    int in = ::open((dir_ / "in").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = file >= 0 && in >= 0 && ::fsync(file) == 0 && disk.FlushFile(file) &&
              ::fsync(in) == 0 && disk.FlushDirectory(in);
    if (file >= 0) ::close(file);
    if (in >= 0) ::close(in);
    return ok;
  }

  // Whether request <n> has its whole answer: the response and the status.
  bool AnswerComplete(int n) const {
    return CompleteAnswer(ReadFile(dir_ / ("out/" + Number(n) + ".rsp"))) &&
           CompleteAnswer(ReadFile(dir_ / ("out/" + Number(n) + ".sta")));
  }

  // Waits for the cut (the library stops zembd), then kills zembd, lets
  // the kernel write back `writeback`, and rebuilds the directories from
  // what the disk kept. Returns where the cut happened ("" when the cut
  // was never reached within the bound; zembd is killed all the same).
  std::string CutAndRebuild(ChildProcess& zembd, const CutPoint& cut) {
    std::string where;
    if (cut.at.empty()) {
      // Now: no flush is half done while the record's lock is held.
      power_cut::StateLock lock(state_);
      zembd.Kill();
      where = "kill while the host holds the answer";
    } else {
      WaitFor([&] { return Exists(state_ + "/cut") || !zembd.running(); }, kCutSeconds);
      where = ReadFile(state_ + "/cut");
      while (!where.empty() && where.back() == '\n') where.pop_back();
      zembd.Kill();
    }
    power_cut::DurableDisk disk(state_);
    for (const std::string& sub : cut.writeback) {
      int fd = ::open((dir_ / sub).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd >= 0) {
        disk.FlushDirectory(fd);
        ::close(fd);
      }
    }
    std::string error;
    EXPECT_TRUE(disk.Rebuild(&error)) << error;
    ::unlink((state_ + "/cut").c_str());
    NewBoot();
    return where;
  }

  // How many times each request reached the host, by its amount (field
  // 003, "0015<n>", the only field that tells requests apart there).
  std::map<int, int> HostCounts(HostSimulator& host) const {
    std::map<int, int> counts;
    for (const std::string& message : host.Requests()) {
      int n = RequestOfMessage(message);
      if (n > 0) ++counts[n];
    }
    return counts;
  }

  // The request number whose amount a host message (hex) carries; 0: none.
  static int RequestOfMessage(const std::string& hex) {
    for (int n = 1; n < 10000; ++n) {
      if (hex.find(AmountHex(n)) != std::string::npos) return n;
    }
    return 0;
  }

  // The amount of request <n> as the host gets it: 12 packed decimal
  // digits, followed by the card number's first digits ("4111...").
  static std::string AmountHex(int n) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%012d3431313131313131", 15 * Power10(n) + n);
    return digits;
  }

  static int Power10(int n) {
    int power = 1;
    while (n > 0) {
      power *= 10;
      n /= 10;
    }
    return power;
  }

  PowerCutOutcome Run(const PowerCutCase& c) {
    PowerCutOutcome outcome;
    const std::string hold = dir_ / "hold";
    std::vector<std::string> host_args;
    if (c.hold_host) host_args = {"--hold-file", hold};
    HostSimulator host(hostsim_, dir_.path(), host_args);
    EXPECT_GT(host.port(), 0) << host.process().Output();
    WriteSettings(host.port());

    std::set<int> sent;
    std::unique_ptr<ChildProcess> zembd = StartModelled("zembd-1.out", c.cut.at);
    int next = 1;
    for (; next <= c.answered_before; ++next) {
      EXPECT_TRUE(SendDurably(next));
      sent.insert(next);
      EXPECT_TRUE(WaitFor([&] { return AnswerComplete(next); }, kStartSeconds)) << zembd->Output();
    }
    // The answered requests' last steps after their answers appeared (the
    // directory's flush, the end record) are not counted as the cut's.
    if (c.answered_before > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (c.hold_host) WriteFile(hold, "");
    WriteFile(state_ + "/arm", "");
    const int in_flight = next;
    for (int i = 0; i < c.sent_after; ++i, ++next) {
      if (!SendDurably(next)) break;
      sent.insert(next);
    }
    if (c.hold_host) {
      EXPECT_TRUE(WaitFor([&] { return HostCounts(host).count(in_flight) > 0; }, kCutSeconds))
          << zembd->Output();
    }
    outcome.cut = CutAndRebuild(*zembd, c.cut);
    ::unlink(hold.c_str());
    if (c.recovery_cut) {
      zembd = StartModelled("zembd-2.out", c.recovery_cut->at);
      outcome.recovery_cut = CutAndRebuild(*zembd, *c.recovery_cut);
    }
    ::unlink((state_ + "/arm").c_str());

    // The last start, on what the disk kept, without a cut: every request
    // sent gets its answer, or the bound runs out.
    zembd = StartModelled("zembd-3.out", "");
    WaitFor(
        [&] {
          for (int n : sent) {
            if (!AnswerComplete(n)) return false;
          }
          return true;
        },
        kStartSeconds);
    zembd->Signal(SIGTERM);
    zembd->WaitExit(kStartSeconds);

    std::set<int> must_approve;
    for (int n = 1; n <= c.answered_before; ++n) must_approve.insert(n);
    if (c.in_flight_approved) must_approve.insert(in_flight);
    const std::map<int, int> at_host = HostCounts(host);
    outcome.sent = static_cast<int>(sent.size());
    for (int n : sent) {
      const std::string rsp = ReadFile(dir_ / ("out/" + Number(n) + ".rsp"));
      const std::string sta = ReadFile(dir_ / ("out/" + Number(n) + ".sta"));
      const bool has_rsp = Exists(dir_ / ("out/" + Number(n) + ".rsp"));
      const bool has_sta = Exists(dir_ / ("out/" + Number(n) + ".sta"));
      if (has_rsp && !CompleteAnswer(rsp)) {
        outcome.torn.push_back(Number(n) + ".rsp " + std::to_string(rsp.size()) + " B");
      }
      if (has_sta && !CompleteAnswer(sta)) {
        outcome.torn.push_back(Number(n) + ".sta " + std::to_string(sta.size()) + " B");
      }
      const auto host_count = at_host.find(n);
      const int times = host_count == at_host.end() ? 0 : host_count->second;
      if (times > 1) outcome.sent_twice.push_back(n);
      if (!has_rsp || !CompleteAnswer(rsp)) {
        outcome.unanswered.push_back(n);
        if (times == 0) outcome.lost_unsent.push_back(n);
        continue;
      }
      if (!has_sta) outcome.without_status.push_back(n);
      const bool approved = rsp.find("\r\n009-000 = 00\r\n") != std::string::npos;
      ++outcome.answered;
      if (approved) ++outcome.approved;
      if (rsp.find("Pedido interrompido") != std::string::npos) ++outcome.interrupted;
      if (must_approve.count(n) && !approved) outcome.turned_negative.push_back(n);
    }
    return outcome;
  }

  std::string state_ = dir_ / "state";
  std::string preload_ = ZEMB_POWER_CUT_PRELOAD;
  int boots_ = 0;
};

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_POWER_CUT_POWER_CUT_FIXTURE_H_
