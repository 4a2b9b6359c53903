#include "zemb/transactions/host_connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/no_descriptor_left.h"
#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/core/errors.h"
#include "zemb/core/host_reachability.h"
#include "zemb/core/system_events.h"
#include "zemb/transactions/loopback_test_host.h"

namespace zemb {
namespace {

using testing::LoopbackAddress;
using testing::LoopbackListener;
using testing::SilentPort;
using testing::WindowLines;

constexpr char kNoAddress[] = "*ZEMB* Sem endereco IP valido";
constexpr char kConnectFailed[] = "00 *ZEMB* Erro na comunica\xE7\xE3o(Conex\xE3o)";

// Fills `group` with `hosts` (labels, all on 127.0.0.1) and `port`.
void Fill(AddressGroup& group, const std::vector<std::string>& hosts, int port) {
  std::vector<AddressGroup::Entry> entries;
  for (const std::string& host : hosts) entries.push_back({host, LoopbackAddress()});
  group.Assign(entries, port);
}

int Current(AddressGroup& group) { return group.Current(); }

std::string ThrownBy(const std::function<void()>& body) {
  try {
    body();
  } catch (const Erro& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Refused(const std::string& host) { return host + ", connect Error = 111"; }

TEST(ConnectGroupTest, ConnectsToListenerInNonBlockingMode) {
  WindowLines log;
  LoopbackListener listener;
  AddressGroup group;
  Fill(group, {"127.0.0.1"}, listener.port());

  platform::Socket socket = ConnectGroup(group, 3);
  ASSERT_TRUE(socket.valid());
  EXPECT_NE(::fcntl(socket.fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(socket.fd(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(listener.Accept(2000).valid());
  EXPECT_EQ(Current(group), 0);
  EXPECT_TRUE(log.lines().empty());
}

TEST(ConnectGroupTest, EmptyGroupFailsWithoutAttempt) {
  WindowLines log;
  AddressGroup group;
  EXPECT_EQ(ThrownBy([&] { ConnectGroup(group, 3); }), kNoAddress);
  EXPECT_TRUE(log.lines().empty());
}

// A refused connection ends its attempt at once (the wait reports it as
// ready, but it is not established), well before the time-out.
TEST(ConnectGroupTest, RefusedAddressesFailAtOnce) {
  WindowLines log;
  LoopbackListener refusing(/*listening=*/false);
  AddressGroup group;
  Fill(group, {"first", "second"}, refusing.port());

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ThrownBy([&] { ConnectGroup(group, 5); }), kConnectFailed);
  EXPECT_LT(SecondsSince(start), 4.0);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{Refused("first"), Refused("second")}));
  EXPECT_EQ(Current(group), 0);  // moved on twice: back where it started
}

TEST(ConnectGroupTest, FailoverMovesCurrentIndexAndKeepsIt) {
  WindowLines log;
  LoopbackListener accepting;
  AddressGroup group;
  Fill(group, {"dead", "alive"}, accepting.port());
  // 127.0.0.2 has nothing listening on the port: refused.
  group.SetEntry(0, {"dead", htonl(INADDR_LOOPBACK + 1)});

  platform::Socket first = ConnectGroup(group, 3);
  ASSERT_TRUE(first.valid());
  EXPECT_EQ(Current(group), 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{Refused("dead")});

  log.Clear();
  platform::Socket second = ConnectGroup(group, 3);
  ASSERT_TRUE(second.valid());
  EXPECT_EQ(Current(group), 1);
  EXPECT_TRUE(log.lines().empty());
}

// No descriptor for a socket: no attempt was made, so no host is blamed,
// counted or passed over, and the failure is one the worker waits out.
TEST(ConnectGroupTest, NoDescriptorLeftBlamesNoHost) {
  WindowLines log;
  LoopbackListener accepting;
  AddressGroup group;
  Fill(group, {"first", "second"}, accepting.port());
  std::string message;
  {
    testing::NoDescriptorLeft exhausted;
    ASSERT_TRUE(exhausted.active());
    try {
      ConnectGroup(group, 3);
    } catch (const DescriptorsExhausted& e) {
      message = e.what();
    }
  }
  EXPECT_EQ(message, "first, socket Error = 24 (limite de arquivos abertos do processo)");
  EXPECT_EQ(Current(group), 0);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(ConnectGroup(group, 3).valid());
}

TEST(ConnectGroupTest, TriesFromCurrentIndexAround) {
  WindowLines log;
  LoopbackListener refusing(false);
  AddressGroup group;
  Fill(group, {"a", "b", "c"}, refusing.port());
  group.SetCurrent(1);
  EXPECT_EQ(ThrownBy([&] { ConnectGroup(group, 3); }), kConnectFailed);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{Refused("b"), Refused("c"), Refused("a")}));
  EXPECT_EQ(Current(group), 1);
}

TEST(ConnectGroupTest, PortZeroFailsEveryAttempt) {
  WindowLines log;
  AddressGroup group;
  Fill(group, {"127.0.0.1", "localhost"}, 0);
  EXPECT_EQ(ThrownBy([&] { ConnectGroup(group, 3); }), kConnectFailed);
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("127.0.0.1, connect Error", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("localhost, connect Error", 0), 0u) << lines[1];
}

TEST(ConnectGroupTest, SilentAddressTimesOutThenNextConnects) {
  SilentPort silent;
  if (silent.port() == 0) GTEST_SKIP() << "cannot make a loopback port silent here";
  // The second address listens on the same port of 127.0.0.2.
  const uint32_t second_address = htonl(INADDR_LOOPBACK + 1);
  LoopbackListener alive(true, 16, second_address, silent.port());
  if (alive.port() == 0) GTEST_SKIP() << "cannot bind 127.0.0.2";
  WindowLines log;
  AddressGroup group;
  Fill(group, {"silent", "alive"}, silent.port());
  group.SetEntry(1, {"alive", second_address});

  auto start = std::chrono::steady_clock::now();
  platform::Socket socket = ConnectGroup(group, 1);
  double elapsed = SecondsSince(start);
  ASSERT_TRUE(socket.valid());
  EXPECT_GE(elapsed, 0.9);
  EXPECT_LT(elapsed, 10.0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"silent, Timeout connect Error = " +
                                                  std::to_string(EINPROGRESS)});
  EXPECT_EQ(Current(group), 1);

  // Both silent: two time-outs, and the index is back where it started.
  log.Clear();
  group.SetEntry(1, {"silent too", LoopbackAddress()});
  EXPECT_EQ(ThrownBy([&] { ConnectGroup(group, 1); }), kConnectFailed);
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(Current(group), 1);
}

// A reload must never wait for an attempt: the group's lock is free while a
// silent address is being tried, and the index the reload sets survives.
TEST(ConnectGroupTest, LockIsFreeDuringAttempt) {
  SilentPort silent;
  if (silent.port() == 0) GTEST_SKIP() << "cannot make a loopback port silent here";
  WindowLines log;
  AddressGroup group;
  Fill(group, {"silent", "other"}, silent.port());

  auto attempt =
      std::async(std::launch::async, [&] { return ThrownBy([&] { ConnectGroup(group, 2); }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A reload to a single address, done while the attempt (2 s) still waits.
  // Held during the attempt, the lock would let the reload finish only after it.
  Fill(group, {"silent"}, silent.port());
  ASSERT_NE(attempt.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  EXPECT_EQ(attempt.get(), kConnectFailed);
  // One attempt only (the count was re-read), and the index stayed valid.
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(Current(group), 0);
}

TEST(ConnectAddressTest, IndexBeyondCountFailsWithoutConnecting) {
  WindowLines log;
  LoopbackListener listener;
  AddressGroup group;
  Fill(group, {"one"}, listener.port());
  EXPECT_FALSE(ConnectAddress(group, 1, 3).valid());
  EXPECT_EQ(log.lines(), std::vector<std::string>{", connect Error"});
  EXPECT_FALSE(listener.Accept(200).valid());
}

uint32_t outage_clock = 0;

bool Logged(const WindowLines& log, const std::string& line) {
  const std::vector<std::string> lines = log.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A group no connection reaches is reported once it has failed for longer
// than a minute (at its next failed attempt), and once more when a
// connection reaches it again; the daily log says both.
TEST(ConnectGroupTest, AnOutageOfMoreThanAMinuteIsReportedAtItsStartAndItsEnd) {
  using Event = std::pair<SystemEvent, std::vector<std::string>>;
  std::vector<Event> events;
  AttachSystemEventSink([&events](SystemEvent event, const std::vector<std::string>& texts) {
    events.emplace_back(event, texts);
  });
  HostReachability::UseTicks([] { return outage_clock; });
  WindowLines log;
  std::optional<LoopbackListener> refusing(std::in_place, /*listening=*/false);
  const uint16_t port = refusing->port();
  ASSERT_NE(port, 0);
  AddressGroup group;
  Fill(group, {"pos-a", "pos-b"}, port);
  const std::string p = std::to_string(port);
  const std::string name = "pos-a:" + p + ", pos-b:" + p;

  struct Attempt {
    uint32_t at_ms;
    size_t events_after;
  };
  for (const Attempt& attempt : {Attempt{1000, 0}, Attempt{31000, 0}, Attempt{61000, 0},
                                 Attempt{61001, 1}, Attempt{200000, 1}}) {
    outage_clock = attempt.at_ms;
    EXPECT_EQ(ThrownBy([&] { ConnectGroup(group, 3); }), kConnectFailed);
    EXPECT_EQ(events.size(), attempt.events_after) << "at " << attempt.at_ms << " ms";
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Event{SystemEvent::kHostGroupUnreachable, {name, "1"}}));
  EXPECT_TRUE(Logged(log, "*** Sem conex\xE3o com " + name + " h\xE1 1 minuto(s)"));

  refusing.reset();
  {
    LoopbackListener accepting(true, 16, LoopbackAddress(), port);
    ASSERT_EQ(accepting.port(), port);
    for (int i = 0; i < 2; ++i) {
      platform::Socket socket = ConnectGroup(group, 3);
      ASSERT_TRUE(socket.valid());
      EXPECT_TRUE(accepting.Accept(2000).valid());
    }
  }
  ASSERT_EQ(events.size(), 2u);  // reached once, said once
  EXPECT_EQ(events[1], (Event{SystemEvent::kHostGroupReachable, {name}}));
  EXPECT_TRUE(Logged(log, "Conex\xE3o restabelecida com " + name));

  HostReachability::UseTicks(nullptr);
  DetachSystemEventSink();
}

}  // namespace
}  // namespace zemb
