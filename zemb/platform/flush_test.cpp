#include "zemb/platform/flush.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <thread>
#include <vector>

#include "testing/test_support.h"
#include "zemb/platform/unique_fd.h"

namespace zemb::platform {
namespace {

TEST(FlushTest, EveryFlushIsCounted) {
  testing::TempDir dir;
  testing::WriteFile(dir / "file", "bytes");
  UniqueFd file(::open((dir / "file").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  const FlushCounts before = GetFlushCounts();
  EXPECT_TRUE(SyncFile(file.get()));
  EXPECT_TRUE(SyncFileData(file.get()));
  EXPECT_TRUE(SyncDirectory(dir.path()));
  EXPECT_TRUE(SyncDirectoryShared(dir.path()));
  EXPECT_FALSE(SyncFile(-1));  // failed ones too
  const FlushCounts after = GetFlushCounts();
  EXPECT_EQ(after.files - before.files, 3u);
  EXPECT_EQ(after.directories - before.directories, 2u);
  EXPECT_FALSE(SyncDirectory(dir / "missing"));
}

// While one flush runs, callers that made their changes meanwhile wait and
// are served together by the next one: three changes, two flushes. A flush
// that fails fails exactly the changes it covered.
TEST(FlushTest, ConcurrentChangesShareOneFlush) {
  for (bool first_fails : {false, true}) {
    SCOPED_TRACE(first_fails ? "first flush fails" : "all succeed");
    std::atomic<int> flushes{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    GroupFlush group([&] {
      if (++flushes == 1) {
        released.wait();
        if (first_fails) {
          errno = EIO;
          return false;
        }
      }
      return true;
    });

    std::promise<bool> first_result;
    std::thread first([&] { first_result.set_value(group.Wait(group.Changed())); });
    while (flushes.load() == 0) std::this_thread::yield();

    // Two more changes while the first flush runs.
    std::atomic<int> ticketed{0};
    std::vector<std::future<bool>> later;
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
      auto done = std::make_shared<std::promise<bool>>();
      later.push_back(done->get_future());
      threads.emplace_back([&, done] {
        const uint64_t ticket = group.Changed();
        ++ticketed;
        done->set_value(group.Wait(ticket));
      });
    }
    while (ticketed.load() < 2) std::this_thread::yield();
    release.set_value();

    EXPECT_EQ(first_result.get_future().get(), !first_fails);
    for (auto& result : later) EXPECT_TRUE(result.get());
    first.join();
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(flushes.load(), 2);
  }
}

}  // namespace
}  // namespace zemb::platform
