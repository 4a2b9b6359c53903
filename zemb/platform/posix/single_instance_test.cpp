/*
 * Tests SingleInstanceLock::Acquire on a directory. A second holder, in another process or in this
 * one, is refused until the first lets go. The lock file is mode 0600 and close-on-exec, a symlink
 * in its place is not followed, and a missing directory gives no lock. DefaultPath is checked to
 * prefer an absolute XDG_RUNTIME_DIR. Each fixture test gets a fresh mkdtemp directory that is
 * removed afterwards.
 */
#include "zemb/platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zemb::platform {
namespace {

namespace fs = std::filesystem;

class SingleInstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zemb-lock-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
};

// A child process takes the lock and keeps it until told to go.
class LockHolder {
 public:
  explicit LockHolder(const std::string& dir) {
    // The ready pipe carries the child's result, y or n. The go pipe is closed by Release, which
    // makes the child's read return 0 so the child exits and drops its lock.
    int ready[2], go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) return;
    pid_ = fork();
    // The child leaves with _exit, so it runs no exit handlers or static destructors inherited
    // from the parent.
    if (pid_ == 0) {
      close(ready[0]);
      close(go[1]);
      auto lock = SingleInstanceLock::Acquire(dir);
      char ok = lock ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      char c;
      // The loop repeats only while read fails. End of file from the closed go pipe ends the wait.
      while (read(go[0], &c, 1) < 0) {
      }
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char ok = 0;
    // The parent blocks until the child has tried the lock. If fork failed, the write end is
    // already closed, the read sees end of file, and acquired_ stays false.
    acquired_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
  }
  ~LockHolder() { Release(); }

  bool acquired() const { return acquired_; }

  // Lets the child exit and reaps it.
  void Release() {
    // Nothing is done when no child was started or it was already reaped.
    if (pid_ <= 0) return;
    close(go_);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool acquired_ = false;
};

TEST_F(SingleInstanceLockTest, AnotherProcessHoldingTheLockKeepsUsOut) {
  LockHolder holder(dir_);
  ASSERT_TRUE(holder.acquired());
  EXPECT_EQ(SingleInstanceLock::Acquire(dir_), nullptr);
  EXPECT_EQ(SingleInstanceLock::Acquire(dir_), nullptr);

  // The kernel drops the lock with its holder.
  holder.Release();
  auto lock = SingleInstanceLock::Acquire(dir_);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(lock->path(), dir_ + "/zemb.lock");
}

TEST_F(SingleInstanceLockTest, HeldUntilTheObjectDies) {
  {
    auto lock = SingleInstanceLock::Acquire(dir_);
    ASSERT_NE(lock, nullptr);
    LockHolder holder(dir_);
    // The child is refused while this process holds the lock.
    EXPECT_FALSE(holder.acquired());
    // A second open in this same process is refused too.
    EXPECT_EQ(SingleInstanceLock::Acquire(dir_ + "/"), nullptr);
  }
  // Once the lock object is destroyed at the end of the block, another process can take the lock.
  LockHolder holder(dir_);
  EXPECT_TRUE(holder.acquired());
}

TEST_F(SingleInstanceLockTest, FileIsPrivateAndNotInheritedByExec) {
  auto lock = SingleInstanceLock::Acquire(dir_);
  ASSERT_NE(lock, nullptr);
  struct stat st;
  ASSERT_EQ(stat(lock->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, geteuid());

  int lock_fds = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // Counts this process's descriptors whose /proc link points at the lock file. Exactly one must
    // exist, and it must carry FD_CLOEXEC.
    if (fs::read_symlink(entry.path(), ec) != fs::path(lock->path())) continue;
    ++lock_fds;
    int fd = std::stoi(entry.path().filename().string());
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  }
  EXPECT_EQ(lock_fds, 1);
}

TEST_F(SingleInstanceLockTest, RefusesSymlinkInPlaceOfTheLockFile) {
  std::string target = dir_ + "/elsewhere";
  fs::create_symlink(target, dir_ + "/zemb.lock");
  EXPECT_EQ(SingleInstanceLock::Acquire(dir_), nullptr);
  // The target must not have been created, which shows the open did not follow the link.
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SingleInstanceLockTest, MissingDirectoryGivesNoLock) {
  EXPECT_EQ(SingleInstanceLock::Acquire(dir_ + "/missing"), nullptr);
}

TEST(SingleInstanceLockPath, RuntimeDirectoryElsePerUserTmpFile) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_value = saved ? saved : "";

  // Only an absolute runtime directory is used. An unset or relative value falls back to a
  // per-user file in /tmp.
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(SingleInstanceLock::DefaultPath(), "/run/user/4242/zemb.lock");

  const std::string tmp = "/tmp/zemb-" + std::to_string(getuid()) + ".lock";
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(SingleInstanceLock::DefaultPath(), tmp);
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(SingleInstanceLock::DefaultPath(), tmp);

  // The environment is restored so that later tests see it unchanged.
  if (saved) {
    setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace zemb::platform
