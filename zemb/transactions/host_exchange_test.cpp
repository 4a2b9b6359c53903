#include "zemb/transactions/host_exchange.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/sample_requests.h"
#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/core/errors.h"
#include "zemb/transactions/loopback_test_host.h"

extern char** environ;

namespace zemb {
namespace {

using testing::ConnectedPair;
using testing::LoopbackAddress;
using testing::LoopbackListener;
using testing::ScriptedHost;
using testing::WindowLines;
using Bytes = std::vector<uint8_t>;

constexpr char kReceiveFailed[] = "02 *ZEMB* Erro na comunica\xE7\xE3o(Recebimento)";
constexpr char kConnectFailed[] = "00 *ZEMB* Erro na comunica\xE7\xE3o(Conex\xE3o)";
constexpr int kNameWidth = 8;

// A request of transaction 14 (cheque, with the 40-byte prefix).
FieldMap Request14() {
  return testing::ParsedRequest(
      "000-000 = CHQ\n001-000 = 7\n003-000 = 002000\n007-000 = C12345678901234\n"
      "008-000 = 1234\n011-000 = 14\n033-000 = 01\n034-000 = 02\n038-000 = 123456789012\n",
      {"10000000"});
}

// The answer to `request`: the same prefix length (filled with 0xEE, which
// must be ignored), header bytes 0-4 echoed, `announced` as the length, and
// `record`.
Bytes Answer(const Bytes& request, size_t prefix, const Bytes& record, size_t announced) {
  Bytes answer(prefix, 0xEE);
  answer.insert(answer.end(), request.begin() + static_cast<long>(prefix),
                request.begin() + static_cast<long>(prefix) + 5);
  answer.push_back(static_cast<uint8_t>(announced & 0xFF));
  answer.push_back(static_cast<uint8_t>(announced >> 8));
  answer.push_back(0);
  answer.insert(answer.end(), record.begin(), record.end());
  return answer;
}

// A response record of `length` bytes with `code` at offset 8 and `text`
// at `text_at`.
Bytes Record(size_t length, const char* code, size_t text_at = 0, const std::string& text = "") {
  Bytes record(length, 0);
  std::memcpy(record.data() + 8, code, 2);
  if (!text.empty()) std::memcpy(record.data() + text_at, text.data(), text.size());
  return record;
}

ScriptedHost::Respond Reply(size_t prefix, Bytes record, bool close_after = true) {
  return [=](const Bytes& request) {
    return ScriptedHost::Reply{Answer(request, prefix, record, record.size()), close_after};
  };
}

// The value of the first entry of field `field`, or "(absent)".
std::string Field(const FieldMap& map, int field, int occurrence = 0) {
  for (const FieldEntry& e : map.entries()) {
    if (e.field == field && e.occurrence == occurrence) return e.text;
  }
  return "(absent)";
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class HostExchangeTest : public ::testing::Test {
 protected:
  void PointAt(uint16_t port) { group_.Assign({{"127.0.0.1", LoopbackAddress()}}, port); }

  // Runs the exchange and returns its Erro text, or "" when it succeeded.
  std::string Exchange(FieldMap& map, int answer_timeout = 5) {
    try {
      HostExchange(map, group_, answer_timeout, 3, kNameWidth);
    } catch (const Erro& e) {
      return e.what();
    }
    return "";
  }

  AddressGroup group_;
  WindowLines log_;
};

TEST_F(HostExchangeTest, RoundTripOfTransaction31) {
  Bytes record = Record(230, "00", 26, "4321");  // field 032 at 26
  ScriptedHost host(Reply(0, record));
  PointAt(host.port());
  FieldMap map = testing::Request31();
  const uint8_t counter = CurrentMessageCounter();

  ASSERT_EQ(Exchange(map), "");

  ASSERT_EQ(host.requests().size(), 1u);
  const Bytes sent = host.requests().at(0);
  ASSERT_EQ(sent.size(), 86u);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 8),
            (Bytes{0x0A, 0x01, 0x1F, 0x44, counter, 0x4E, 0x00, 0x00}));
  EXPECT_EQ(sent[8], 31);  // field 011 opens the record
  EXPECT_EQ(CurrentMessageCounter(), static_cast<uint8_t>(counter + 1));

  EXPECT_EQ(Field(map, 0), "CRT");
  EXPECT_EQ(Field(map, 1), "00000001");
  EXPECT_EQ(Field(map, 9), "00");
  EXPECT_EQ(Field(map, 32), "4321");
  EXPECT_EQ(Field(map, 30), "(absent)");  // declined only
  EXPECT_EQ(map.entries().back().field, 999);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(HostExchangeTest, Transaction14TravelsWithPrefix) {
  Bytes record = Record(230, "00", 26, "5678");
  ScriptedHost host(Reply(40, record));
  PointAt(host.port());
  FieldMap map = Request14();
  const uint8_t counter = CurrentMessageCounter();

  ASSERT_EQ(Exchange(map), "");

  const Bytes sent = host.requests().at(0);
  ASSERT_EQ(sent.size(), 93u);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 40), Bytes(40, 0));
  EXPECT_EQ(Bytes(sent.begin() + 40, sent.begin() + 48),
            (Bytes{0x03, 0x01, 0x0E, 0x44, counter, 0x2D, 0x00, 0x00}));
  EXPECT_EQ(Field(map, 0), "CHQ");
  EXPECT_EQ(Field(map, 1), "00000007");
  EXPECT_EQ(Field(map, 9), "00");
  EXPECT_EQ(Field(map, 32), "5678");
}

// A record shorter than the prefix is decoded with zeros behind it, never
// with bytes of the prefix or header that the first read brought in.
TEST_F(HostExchangeTest, ShortPrefixedAnswerReadsZerosBeyondRecord) {
  ScriptedHost host(Reply(40, Record(10, "05")));
  PointAt(host.port());
  FieldMap map = Request14();

  ASSERT_EQ(Exchange(map), "");
  EXPECT_EQ(Field(map, 9), "05");
  EXPECT_EQ(Field(map, 32), "");  // bytes 26-29, beyond the 10 received
  EXPECT_EQ(Field(map, 30), "");  // declined: the text field is read, empty
}

TEST_F(HostExchangeTest, ZeroLengthAnswerLeavesRequestAsSent) {
  ScriptedHost host(Reply(0, Bytes{}));
  PointAt(host.port());
  FieldMap map = testing::Request31();

  ASSERT_EQ(Exchange(map), "");

  std::vector<std::pair<int, std::string>> fields;
  for (const FieldEntry& e : map.entries()) fields.emplace_back(e.field, e.text);
  EXPECT_EQ(fields, (std::vector<std::pair<int, std::string>>{{0, "CRT"},
                                                              {1, "1"},
                                                              {3, "001500"},
                                                              {11, "31"},
                                                              {98, "4111111111111111=2712"},
                                                              {901, "10000002"},
                                                              {902, "000000100000002"},
                                                              {910, "M"},
                                                              {911, "0"},
                                                              {999, ""}}));
}

// The answer buffer holds the longest record (230 bytes for 14): one byte
// more is refused before anything is read into it.
TEST_F(HostExchangeTest, AnnouncedLengthIsCheckedAgainstBuffer) {
  struct Case {
    size_t announced;
    bool accepted;
  } cases[] = {{230, true}, {231, false}, {65535, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.announced);
    log_.Clear();
    Bytes record = c.accepted ? Record(c.announced, "00") : Bytes{};
    ScriptedHost host([&](const Bytes& request) {
      return ScriptedHost::Reply{Answer(request, 40, record, c.announced), true};
    });
    PointAt(host.port());
    FieldMap map = Request14();
    std::string error = Exchange(map);
    if (c.accepted) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(Field(map, 9), "00");
    } else {
      EXPECT_EQ(error, kReceiveFailed);
      EXPECT_EQ(log_.lines(), std::vector<std::string>{"TAM_MAX_DADOS ErrNo, TamRsp = " +
                                                       std::to_string(c.announced)});
    }
  }
}

// Through the whole exchange: a silent host fails when the answer time-out
// (at least one second) has passed; one that closes after half the record
// fails at once. Both log the time-out line with the bytes of the read.
TEST_F(HostExchangeTest, IncompleteAnswerFails) {
  struct Case {
    const char* name;
    int answer_timeout;
    bool send_half;
    const char* logged;
  } cases[] = {
      {"never answers", 0, false, "recv TimeOut = 1s, Len = 0"},
      {"half a record, then closed", 30, true, "recv TimeOut = 30s, Len = 115"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    Bytes half(115, '1');
    ScriptedHost host([&](const Bytes& request) {
      if (!c.send_half) return ScriptedHost::Reply{{}, /*close_after=*/false};
      Bytes answer = Answer(request, 0, half, 230);
      return ScriptedHost::Reply{answer, true};
    });
    PointAt(host.port());
    FieldMap map = testing::Request31();
    EXPECT_EQ(Exchange(map, c.answer_timeout), kReceiveFailed);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{c.logged});
  }
}

// A clock that moves only while the exchange waits for the socket. Each wait
// takes the next step: its time passes, then the host writes the step's
// bytes and, if told, closes its side. With no step left (or a step later
// than the time left) the whole wait passes in silence. It starts near the
// tick count's wrap.
class ScriptedClock : public AnswerClock {
 public:
  struct Step {
    uint32_t after_ms;
    Bytes bytes;
    bool close = false;
  };

  ScriptedClock(int host_fd, std::vector<Step> steps)
      : host_fd_(host_fd), steps_(std::move(steps)) {}

  uint32_t Now() override { return now_; }

  int WaitReadable(platform::Socket& socket, int timeout_ms) override {
    const uint32_t left = static_cast<uint32_t>(timeout_ms);
    if (next_ >= steps_.size() || steps_[next_].after_ms > left) {
      if (next_ < steps_.size()) steps_[next_].after_ms -= left;
      now_ += left;
      return 0;
    }
    const Step& step = steps_[next_++];
    now_ += step.after_ms;
    if (!step.bytes.empty()) {
      EXPECT_EQ(::send(host_fd_, step.bytes.data(), step.bytes.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(step.bytes.size()));
    }
    if (step.close) ::shutdown(host_fd_, SHUT_WR);
    // Loopback delivers at once; the real wait only confirms it.
    return socket.WaitReadable(5000);
  }

  uint32_t Elapsed() const { return now_ - kStart; }

 private:
  static constexpr uint32_t kStart = 0xFFFFF000u;
  int host_fd_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  uint32_t now_ = kStart;
};

Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
  return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// The wait for the answer, step by step on the scripted clock: the budget
// runs from the send and is shared by header and record; a host that closes
// early fails at once with the time-out line; a silent one exactly at the
// time-out; an answer in many pieces is put together.
TEST(AnswerWaitTest, BudgetAndEarlyClose) {
  const Bytes header = {0x0A, 0x01, 0x1F, 0x44, 0x00, 230, 0x00, 0x00};
  Bytes record(230);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i + 1);
  const Bytes whole = Concat(header, record);
  using Step = ScriptedClock::Step;

  struct Case {
    const char* name;
    int answer_timeout;
    std::vector<Step> steps;
    const char* logged;  // nullptr: the answer arrives in full
    uint32_t elapsed_ms;
  } cases[] = {
      {"at once", 30, {{3, whole}}, nullptr, 3},
      {"in pieces",
       30,
       {{1, Slice(whole, 0, 3)},
        {2, Slice(whole, 3, 30)},
        {0, Slice(whole, 30, 31)},
        {4, Slice(whole, 31, 238)}},
       nullptr,
       7},
      {"header at 20 s, record at 29.999 s", 30, {{20000, header}, {9999, record}}, nullptr, 29999},
      {"header at 20 s, record at 30.001 s",
       30,
       {{20000, header}, {10001, record}},
       "recv TimeOut = 30s, Len = 0",
       30000},
      {"record short by one at the end",
       30,
       {{20000, Slice(whole, 0, 237)}},
       "recv TimeOut = 30s, Len = 229",
       30000},
      {"silent", 30, {}, "recv TimeOut = 30s, Len = 0", 30000},
      {"silent, time-out 0 waits one second", 0, {}, "recv TimeOut = 1s, Len = 0", 1000},
      {"closed without a byte", 30, {{5, {}, true}}, "recv TimeOut = 30s, Len = 0", 5},
      {"closed inside the header",
       30,
       {{5, Slice(whole, 0, 3), true}},
       "recv TimeOut = 30s, Len = 3",
       5},
      {"closed after half the record",
       30,
       {{5, Slice(whole, 0, 123), true}},
       "recv TimeOut = 30s, Len = 115",
       5},
      {"closed after the record's last byte", 30, {{5, whole, true}}, nullptr, 5},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowLines log;
    LoopbackListener listener;
    auto [client, host] = ConnectedPair::Make(listener);
    ASSERT_TRUE(client.valid() && host.valid());

    ByteBuffer request(8);
    request.used = 8;
    ByteBuffer answer(238);
    ScriptedClock clock(host.fd(), std::move(c.steps));
    std::string error;
    size_t length = 0;
    try {
      length = SendAndReceive(std::move(client), request, answer, c.answer_timeout, false, clock);
    } catch (const Erro& e) {
      error = e.what();
    }
    EXPECT_EQ(clock.Elapsed(), c.elapsed_ms);
    if (c.logged == nullptr) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(length, 230u);
      EXPECT_EQ(Slice(answer.data, 0, 238), whole);
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_EQ(error, kReceiveFailed);
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.logged});
    }
  }
}

// With the system clock: an answer written in pieces with pauses between
// them is put together from readiness alone.
TEST(AnswerWaitTest, PiecesOverRealSocket) {
  const Bytes header = {0x0A, 0x01, 0x1F, 0x44, 0x00, 40, 0x00, 0x00};
  const Bytes whole = Concat(header, Bytes(40, 0x5A));
  LoopbackListener listener;
  auto [client, host] = ConnectedPair::Make(listener);
  ASSERT_TRUE(client.valid() && host.valid());
  std::thread writer([&] {
    const size_t cuts[] = {0, 5, 8, 30, whole.size()};
    for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
      ::usleep(20000);
      ::send(host.fd(), whole.data() + cuts[i], cuts[i + 1] - cuts[i], MSG_NOSIGNAL);
    }
  });
  ByteBuffer request(8);
  request.used = 8;
  ByteBuffer answer(238);
  std::string error;
  try {
    EXPECT_EQ(SendAndReceive(std::move(client), request, answer, 30, false), 40u);
  } catch (const Erro& e) {
    error = e.what();
  }
  writer.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(Slice(answer.data, 0, whole.size()), whole);
}

TEST_F(HostExchangeTest, ResetConnectionFailsWithoutWaiting) {
  ScriptedHost host([](const Bytes&) { return ScriptedHost::Reply{{}, true, /*reset=*/true}; });
  PointAt(host.port());
  FieldMap map = testing::Request31();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Exchange(map, 5), kReceiveFailed);
  EXPECT_LT(SecondsSince(start), 4.0);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(HostExchangeTest, RefusedConnection) {
  LoopbackListener refusing(false);
  PointAt(refusing.port());
  FieldMap map = testing::Request31();
  EXPECT_EQ(Exchange(map), kConnectFailed);
  EXPECT_EQ(log_.lines(), std::vector<std::string>{"127.0.0.1, connect Error = 111"});
}

// Validation comes before the network: a rejected request opens no
// connection and takes no counter value.
TEST_F(HostExchangeTest, RejectedRequestConnectsNowhere) {
  LoopbackListener listener;
  PointAt(listener.port());
  FieldMap map = Request14();
  map.command_word = "CRT";
  const uint8_t counter = CurrentMessageCounter();
  EXPECT_EQ(Exchange(map), "*ZEMB* Campo [000-000 = CRT] invalido");
  EXPECT_FALSE(listener.Accept(200).valid());
  EXPECT_EQ(CurrentMessageCounter(), counter);
}

TEST_F(HostExchangeTest, CounterRepeatsAfter256Messages) {
  ScriptedHost host(Reply(0, Record(230, "00")), 2);
  PointAt(host.port());
  FieldMap first = testing::Request31();
  ASSERT_EQ(Exchange(first), "");
  for (int i = 0; i < 255; ++i) NextMessageCounter();
  FieldMap second = testing::Request31();
  ASSERT_EQ(Exchange(second), "");

  std::vector<Bytes> requests = host.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0][4], requests[1][4]);
}

int OpenDescriptors() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

TEST_F(HostExchangeTest, FailingExchangesLeakNoDescriptor) {
  const int before = OpenDescriptors();
  ASSERT_GT(before, 0);
  {
    LoopbackListener refusing(false);
    PointAt(refusing.port());
    FieldMap map = testing::Request31();
    EXPECT_EQ(Exchange(map), kConnectFailed);
  }
  for (size_t announced : {size_t{231}, size_t{230}}) {
    // 231 is too long; 230 is announced but never sent.
    ScriptedHost host([&](const Bytes& request) {
      return ScriptedHost::Reply{Answer(request, 0, {}, announced), true};
    });
    PointAt(host.port());
    FieldMap map = testing::Request31();
    EXPECT_EQ(Exchange(map, 1), kReceiveFailed);
  }
  {
    ScriptedHost host([](const Bytes&) { return ScriptedHost::Reply{{}, true, true}; });
    PointAt(host.port());
    FieldMap map = testing::Request31();
    EXPECT_EQ(Exchange(map), kReceiveFailed);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

// The simulator answers a real exchange and records the bytes it received.
TEST(HostSimulatorTest, AnswersExchangeAndRecordsRequest) {
  const std::string program = testing::BinaryPath("zemb-hostsim");
  ASSERT_FALSE(program.empty()) << "zemb-hostsim not built";
  testing::TempDir dir;
  std::string record_log = dir / "requests.hex";

  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {program, "--port",       "0",       "--count",
                                   "1",     "--record-log", record_log};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  platform::Socket output(out[0]);

  // "listening on 127.0.0.1:PORT"
  std::string text;
  auto start = std::chrono::steady_clock::now();
  while (text.find('\n') == std::string::npos && SecondsSince(start) < 10) {
    pollfd entry{output.fd(), POLLIN, 0};
    if (::poll(&entry, 1, 200) <= 0) continue;
    char chunk[256];
    ssize_t n = ::read(output.fd(), chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
  }
  size_t colon = text.find("127.0.0.1:");
  int port = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 10);

  AddressGroup group;
  group.Assign({{"127.0.0.1", LoopbackAddress()}}, port);
  FieldMap map = testing::Request31();
  std::string error;
  if (port > 0) {
    try {
      HostExchange(map, group, 5, 3, kNameWidth);
    } catch (const Erro& e) {
      error = e.what();
    }
  }

  int status = 0;
  bool exited = false;
  for (int i = 0; i < 100 && !exited; ++i) {
    exited = ::waitpid(pid, &status, WNOHANG) == pid;
    if (!exited) ::usleep(50000);
  }
  if (!exited) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }

  ASSERT_GT(port, 0) << text;
  EXPECT_EQ(error, "");
  EXPECT_TRUE(exited) << "the simulator did not stop after --count 1";
  EXPECT_EQ(Field(map, 9), "00");
  std::string logged = testing::ReadFile(record_log);
  ASSERT_EQ(logged.size(), 86u * 2 + 1);
  EXPECT_EQ(logged.substr(0, 16), "0A011F44" + std::string(logged.substr(8, 2)) + "4E0000");
}

}  // namespace
}  // namespace zemb
