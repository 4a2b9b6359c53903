/*
 * Tests the file helpers on POSIX with real files in a temporary directory. Another process
 * holding a file open for writing must make it count as in use and block its rename until
 * released. Last-write times must keep nanoseconds, and a read-only file must become writable and
 * deletable. Masks must match without regard to case, and a directory search must list only
 * regular files.
 */
#include "zemb/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/test_support.h"
#include "zemb/platform/directory_search.h"

namespace zemb::platform {
namespace {

// A child process that holds `path` open until Release().
class OpenByOtherProcess {
 public:
  // Two pipes: the child opens `path` write-only, reports 'y' or 'n' on `ready`, then blocks
  // reading `release_`. The parent's blocking read makes the test go on only once the child holds
  // the file.
  explicit OpenByOtherProcess(const std::string& path) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Never closed by the child: the descriptor stays open until _exit, so the file is held
      // exactly until Release.
      int fd = ::open(path.c_str(), O_WRONLY);
      char c = fd >= 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release_[0], &c, 1);
      ::_exit(0);
    }
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~OpenByOtherProcess() { Release(); }

  // pid_ is reset to 0 at the end, so the destructor's call after an explicit Release does
  // nothing.
  void Release() {
    if (pid_ <= 0) return;
    (void)!::write(release_[1], "x", 1);
    ::waitpid(pid_, nullptr, 0);
    ::close(release_[0]);
    ::close(release_[1]);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  int release_[2] = {-1, -1};
};

TEST(FilesTest, FileHeldOpenElsewhereIsInUseAndCannotBeRenamed) {
  testing::TempDir dir;
  const std::string env = dir / "00000001.ENV";
  const std::string log = dir / "00000001.log";
  testing::WriteFile(env, "000-000 = CRT\n");

  OpenByOtherProcess writer(env);
  EXPECT_TRUE(IsFileInUse(env));
  EXPECT_FALSE(RenameFile(env, log));
  // The rename is expected to fail with EBUSY while the child holds the file, and the file stays
  // under its old name.
  EXPECT_EQ(errno, EBUSY);
  EXPECT_TRUE(testing::Exists(env));

  writer.Release();
  EXPECT_FALSE(IsFileInUse(env));
  EXPECT_TRUE(RenameFile(env, log));
  EXPECT_TRUE(testing::Exists(log));
  EXPECT_FALSE(testing::Exists(env));
}

TEST(FilesTest, MissingFileIsNotInUse) {
  testing::TempDir dir;
  EXPECT_FALSE(IsFileInUse(dir / "absent"));
  EXPECT_FALSE(RenameFile(dir / "absent", dir / "other"));
}

TEST(FilesTest, LastWriteTimeSeesNanosecondChanges) {
  testing::TempDir dir;
  const std::string path = dir / "zemb.ini";
  testing::WriteFile(path, "[S]\n");
  // times[0] is the access time and times[1] the modification time; the two stamps set below
  // differ only by one nanosecond (5 then 6).
  timespec times[2] = {{1000, 0}, {1700000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  FileTime first;
  ASSERT_TRUE(GetFileLastWriteTime(path, first));
  times[1].tv_nsec = 6;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  FileTime second;
  ASSERT_TRUE(GetFileLastWriteTime(path, second));
  EXPECT_NE(first, second);
  // high shifted left by 32, ORed with low, rebuilds the count: 1700000000 s times 10^9 plus 6 ns
  // gives 1700000000000000006.
  EXPECT_EQ(static_cast<uint64_t>(second.high) << 32 | second.low, 1700000000000000006ull);

  FileTime none;
  EXPECT_FALSE(GetFileLastWriteTime(dir / "absent", none));
}

TEST(FilesTest, MakeWritableThenDelete) {
  testing::TempDir dir;
  const std::string path = dir / "00000001.rsp";
  testing::WriteFile(path, "x");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_TRUE(MakeWritable(path));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  EXPECT_TRUE(DeleteFile(path));
  EXPECT_FALSE(FileExists(path));
  // The file is already gone, so a second deletion fails with ENOENT.
  EXPECT_FALSE(DeleteFile(path));
  EXPECT_EQ(errno, ENOENT);
}

TEST(MaskTest, MatchesWithoutRegardToCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"00000001.ENV", "*.ENV", true},  {"00000001.env", "*.ENV", true},
      {"00000001.eNv", "*.ENV", true},  {"00000001.ENVX", "*.ENV", false},
      {"00000001.log", "*.ENV", false}, {".ENV", "*.ENV", false},
      {"a.LOG", "*.log", true},         {"12.tmp", "??.tmp", true},
      {"123.tmp", "??.tmp", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesMask(c.name, c.pattern), c.matches) << c.name << " ~ " << c.pattern;
  }
}

TEST(DirectorySearchTest, ListsRegularFilesMatchingTheMask) {
  testing::TempDir dir;
  testing::WriteFile(dir / "00000001.ENV", "");
  testing::WriteFile(dir / "00000002.env", "");
  testing::WriteFile(dir / "00000003.log", "");
  // A directory and a link both match the mask, yet the expected list holds only the two regular
  // files.
  ASSERT_EQ(::mkdir((dir / "00000004.ENV").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "00000001.ENV").c_str(), (dir / "00000005.ENV").c_str()), 0);

  DirectorySearch search(dir.path() + "/*.ENV");
  EXPECT_EQ(search.directory(), dir.path() + "/");
  std::vector<std::string> names;
  for (std::string name; search.Next(name);) names.push_back(name);
  // Sorted because the search gives names in no set order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"00000001.ENV", "00000002.env"}));
}

TEST(DirectorySearchTest, MissingDirectoryFindsNothing) {
  testing::TempDir dir;
  DirectorySearch search(dir.path() + "/absent/*.ENV");
  std::string name;
  EXPECT_FALSE(search.Next(name));
}

}  // namespace
}  // namespace zemb::platform
