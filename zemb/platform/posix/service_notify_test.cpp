/*
 * Checks NotifyServiceManager against a listener bound to a path socket and to an abstract socket.
 * It also checks that the call returns false without NOTIFY_SOCKET, or with a relative, empty,
 * unbound or overlong name. TearDown clears the variable so it does not leak into the next test.
 */
#include "zemb/platform/service_notify.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/notify_listener.h"
#include "testing/test_support.h"

namespace zemb::platform {
namespace {

using testing::NotifyListener;

class ServiceNotifyTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv("NOTIFY_SOCKET"); }
};

TEST_F(ServiceNotifyTest, SendsOneDatagramToThePathSocket) {
  testing::TempDir dir;
  NotifyListener listener(dir / "notify");
  ASSERT_TRUE(listener.bound());
  ::setenv("NOTIFY_SOCKET", (dir / "notify").c_str(), 1);
  EXPECT_TRUE(NotifyServiceManager("READY=1\nSTATUS=serving"));
  EXPECT_EQ(listener.Receive(), "READY=1\nSTATUS=serving");
}

TEST_F(ServiceNotifyTest, SendsToAnAbstractSocket) {
  // The pid keeps the abstract name distinct between test processes that run at the same time.
  const std::string name = "@zemb-notify-test-" + std::to_string(::getpid());
  NotifyListener listener(name);
  ASSERT_TRUE(listener.bound());
  ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  EXPECT_TRUE(NotifyServiceManager("STATUS=1 claimed"));
  EXPECT_EQ(listener.Receive(), "STATUS=1 claimed");
}

TEST_F(ServiceNotifyTest, DoesNothingWithoutAServiceManager) {
  testing::TempDir dir;
  ::unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(NotifyServiceManager("READY=1"));
  // The empty name fails the first-character check, the unbound path fails at sendto, and a slash
  // plus 200 characters does not fit in sun_path.
  for (const std::string& bad : {std::string("relative/socket"), std::string(""),
                                 dir / "nobody-listens", "/" + std::string(200, 'x')}) {
    ::setenv("NOTIFY_SOCKET", bad.c_str(), 1);
    EXPECT_FALSE(NotifyServiceManager("READY=1")) << bad;
  }
}

}  // namespace
}  // namespace zemb::platform
