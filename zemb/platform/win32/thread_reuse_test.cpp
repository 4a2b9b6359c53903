#include <gtest/gtest.h>
#include <windows.h>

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
  auto ids = std::make_shared<std::vector<DWORD>>();
  auto lock = std::make_shared<std::mutex>();
  // The thread's handle, kept open, keeps its id from going to a new thread.
  auto first = std::make_shared<HANDLE>(nullptr);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(StartDetachedThread(
        [ids, lock, first] {
          std::lock_guard<std::mutex> guard(*lock);
          if (ids->empty()) {
            ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                              first.get(), SYNCHRONIZE, FALSE, 0);
          }
          ids->push_back(::GetCurrentThreadId());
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
  if (*first) ::CloseHandle(*first);
}

}  // namespace
}  // namespace zemb::platform
