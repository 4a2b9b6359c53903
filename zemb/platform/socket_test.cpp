#include "zemb/platform/socket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "zemb/platform/last_error.h"

namespace zemb::platform {
namespace {

uint32_t Loopback() {
  const uint8_t bytes[4] = {127, 0, 0, 1};
  uint32_t address = 0;
  std::memcpy(&address, bytes, sizeof address);
  return address;
}

Socket Listening() {
  Socket listener = Socket::CreateTcp();
  EXPECT_TRUE(listener.valid() && listener.Listen(Loopback(), 0));
  return listener;
}

// A non-blocking client connected to `listener`, as the server's own: the
// wait's answer goes to `waited`.
Socket Connect(uint16_t port, int* waited) {
  Socket client = Socket::CreateTcp();
  EXPECT_TRUE(client.valid() && client.SetNonBlocking());
  const int started = client.StartConnect(Loopback(), port);
  *waited = started == 0 ? 1 : IsWouldBlock(started) ? client.WaitConnected(5000) : -1;
  return client;
}

TEST(SocketTest, AConnectionIsMadeOrRefused) {
  Socket listener = Listening();
  int waited = 0;
  Socket client = Connect(listener.LocalPort(), &waited);
  EXPECT_EQ(waited, 1);

  // A port just freed: nothing listens there.
  Socket closed = Listening();
  const uint16_t port = closed.LocalPort();
  closed.Close();
  Socket refused = Connect(port, &waited);
  EXPECT_EQ(waited, -1);
  EXPECT_NE(LastError(), 0);
}

// The host reads the request and resets the connection while the client
// starts to wait for the answer: each wait ends at once, and the client sees
// the reset. Many rounds, as the reset must sometimes land while the wait is
// being set up.
TEST(SocketTest, AResetWhileWaitingToReceiveEndsTheWait) {
  Socket listener = Listening();
  for (int round = 0; round < 300; ++round) {
    int waited = 0;
    Socket client = Connect(listener.LocalPort(), &waited);
    ASSERT_EQ(waited, 1);
    ASSERT_EQ(listener.WaitReadable(5000), 1);
    Socket host = listener.Accept();
    ASSERT_TRUE(host.valid());
    std::thread resetting([&host] {
      uint8_t byte = 0;
      while (host.Receive(&byte, 1) < 0 && host.WaitReadable(5000) > 0) {
      }
      host.SetResetOnClose();
      host.Close();
    });
    const uint8_t request = 'R';
    ASSERT_EQ(client.Send(&request, 1), 1);
    uint8_t answer = 0;
    std::ptrdiff_t received = client.Receive(&answer, 1);
    if (received < 0 && IsWouldBlock(LastError())) {
      ASSERT_EQ(client.WaitReadable(5000), 1) << "round " << round;
      received = client.Receive(&answer, 1);
    }
    EXPECT_LE(received, 0) << "round " << round;
    resetting.join();
  }
}

}  // namespace
}  // namespace zemb::platform
