#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "testing/test_support.h"
#include "zemb/platform/thread.h"

namespace zemb::platform {
namespace {

// A body started shortly after another ended runs on that thread: requests
// one after the other start no thread each.
TEST(ThreadTest, ABodyAfterAnotherRunsOnItsThread) {
  // The kernel's thread ids: a new thread may get an ended one's pthread_t.
  auto ids = std::make_shared<std::vector<pid_t>>();
  auto lock = std::make_shared<std::mutex>();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(StartDetachedThread(
        [ids, lock] {
          std::lock_guard<std::mutex> guard(*lock);
          ids->push_back(static_cast<pid_t>(::syscall(SYS_gettid)));
        },
        kWorkerStackSize));
    ASSERT_TRUE(testing::WaitFor(
        [&] {
          std::lock_guard<std::mutex> guard(*lock);
          return ids->size() == static_cast<size_t>(i + 1);
        },
        10));
  }
  EXPECT_EQ((*ids)[0], (*ids)[1]);
}

}  // namespace
}  // namespace zemb::platform
