/*
 * Tests the POSIX file helpers on real files: probing for open writers through leases, opening
 * only regular files without blocking or following links, renames, timestamps, permission changes,
 * replacing a whole file, case-insensitive masks and directory listing. Tests that touch files
 * build their own temporary directory, so no test depends on another.
 */
#include "zemb/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "testing/file_holder.h"
#include "testing/test_support.h"
#include "zemb/platform/directory_search.h"

namespace zemb::platform {
namespace {

TEST(FilesTest, AWriterStillHoldingTheFileIsSeen) {
  testing::TempDir dir;
  const std::string env = dir / "00000001.ENV";
  testing::WriteFile(env, "000-000 = CRT\n");
  // Once WriteFile has returned, no descriptor holds the file for writing, so the read lease is
  // granted.
  EXPECT_EQ(ProbeOpenWriters(env), OpenWriters::kNone);

  testing::FileHolder writer(env);
  ASSERT_TRUE(writer.holding()) << writer.problem();
  // While the holder holds the file, the probe must see a writer; after Release it must see none.
  EXPECT_EQ(ProbeOpenWriters(env), OpenWriters::kSome);
  writer.Release();
  EXPECT_EQ(ProbeOpenWriters(env), OpenWriters::kNone);

  // A reader does not count as a writer.
  UniqueFile reader(std::fopen(env.c_str(), "r"));
  // A read lease can coexist with descriptors open only for reading.
  EXPECT_EQ(ProbeOpenWriters(env), OpenWriters::kNone);

  // A failed open leaves the question open rather than answering none.
  EXPECT_EQ(ProbeOpenWriters(dir / "absent"), OpenWriters::kUnknown);
}

// A FIFO with nobody at its other end: any blocking open would hang here.
TEST(FilesTest, NothingBlocksOnAFifoOrFollowsALink) {
  testing::TempDir dir;
  const std::string target = dir / "outside.txt";
  testing::WriteFile(target, "[Diretorios]\nsecret=1\n");
  const std::string fifo = dir / "fifo";
  const std::string link = dir / "link";
  const std::string sub = dir / "sub";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);

  struct Case {
    std::string path;
    Links links;
    OpenOutcome::Kind expected;
  };
  // Traced through OpenRegularFile: the link under kRefuse meets O_NOFOLLOW and fails with ELOOP.
  // The FIFO opens without waiting thanks to O_NONBLOCK, then fails the regular-file check, and so
  // does the directory. The absent name fails with ENOENT.
  const Case cases[] = {
      {target, Links::kRefuse, OpenOutcome::kOpened},
      {link, Links::kFollow, OpenOutcome::kOpened},
      {link, Links::kRefuse, OpenOutcome::kNotRegular},
      {fifo, Links::kRefuse, OpenOutcome::kNotRegular},
      {fifo, Links::kFollow, OpenOutcome::kNotRegular},
      {sub, Links::kRefuse, OpenOutcome::kNotRegular},
      {dir / "absent", Links::kRefuse, OpenOutcome::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.links == Links::kFollow ? " (follow)" : " (refuse)"));
    UniqueFile file;
    OpenOutcome outcome = OpenRegularFile(c.path, c.links, file);
    EXPECT_EQ(outcome.kind, c.expected);
    // A stream is handed back only when the outcome is kOpened.
    EXPECT_EQ(file != nullptr, c.expected == OpenOutcome::kOpened);
    if (file) {
      char line[64] = {};
      EXPECT_NE(std::fgets(line, sizeof line, file.get()), nullptr);
      // Both opened cases reach the same target, so the first line is its first line.
      EXPECT_STREQ(line, "[Diretorios]\n");
    }
  }
  UniqueFile none;
  // The outcome carries the errno of the failed open.
  EXPECT_EQ(OpenRegularFile(dir / "absent", Links::kRefuse, none).error, ENOENT);

  std::string bytes;
  // ReadRegularFile must refuse the FIFO yet read through the link.
  EXPECT_FALSE(ReadRegularFile(fifo, bytes));
  EXPECT_TRUE(ReadRegularFile(link, bytes));
  EXPECT_EQ(bytes, "[Diretorios]\nsecret=1\n");
  FileTime time;
  EXPECT_FALSE(GetFileLastWriteTime(fifo, time));
  EXPECT_FALSE(GetFileLastWriteTime(sub, time));
  EXPECT_TRUE(GetFileLastWriteTime(link, time));
  // The link is refused by O_NOFOLLOW, and the FIFO opens but gets no lease, so both stay unknown.
  EXPECT_EQ(ProbeOpenWriters(link), OpenWriters::kUnknown);
  EXPECT_EQ(ProbeOpenWriters(fifo), OpenWriters::kUnknown);
}

TEST(FilesTest, RenameIsPlain) {
  testing::TempDir dir;
  const std::string env = dir / "00000001.ENV";
  testing::WriteFile(env, "x");
  testing::FileHolder writer(env);
  ASSERT_TRUE(writer.holding()) << writer.problem();
  // A rename succeeds while another descriptor still holds the file open.
  EXPECT_TRUE(RenameFile(env, dir / "00000001.log"));
  EXPECT_FALSE(RenameFile(dir / "absent", dir / "other"));
  EXPECT_EQ(errno, ENOENT);
}

TEST(FilesTest, LastWriteTimeSeesNanosecondChanges) {
  testing::TempDir dir;
  const std::string path = dir / "zemb.ini";
  testing::WriteFile(path, "[S]\n");
  // Access time 1000 s; modification time 1700000000 s and 5 ns. Only the nanoseconds change next.
  timespec times[2] = {{1000, 0}, {1700000000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  FileTime first;
  ASSERT_TRUE(GetFileLastWriteTime(path, first));
  times[1].tv_nsec = 6;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  FileTime second;
  ASSERT_TRUE(GetFileLastWriteTime(path, second));
  EXPECT_NE(first, second);
  // high and low rejoin to 1700000000 × 10⁹ + 6 ns.
  EXPECT_EQ(static_cast<uint64_t>(second.high) << 32 | second.low, 1700000000000000006ull);

  FileTime none;
  EXPECT_FALSE(GetFileLastWriteTime(dir / "absent", none));
}

TEST(FilesTest, MakeWritableThenDelete) {
  testing::TempDir dir;
  const std::string path = dir / "00000001.rsp";
  testing::WriteFile(path, "x");
  // Read-only for everyone, so MakeWritable must add the owner's write bit.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_TRUE(MakeWritable(path));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  EXPECT_TRUE(DeleteFile(path));
  EXPECT_FALSE(FileExists(path));
  // A second delete finds nothing and leaves ENOENT.
  EXPECT_FALSE(DeleteFile(path));
  EXPECT_EQ(errno, ENOENT);
}

TEST(FilesTest, MakeWritableNeverFollowsALink) {
  testing::TempDir dir;
  const std::string outside = dir / "outside";
  testing::WriteFile(outside, "x");
  ASSERT_EQ(::chmod(outside.c_str(), 0444), 0);
  const std::string link = dir / "00000001.rsp";
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0444), 0);
  // With O_PATH and O_NOFOLLOW the link itself is opened. It is not a regular file, nor is the
  // FIFO, so both fail with EPERM.
  for (const std::string& path : {link, dir / "fifo"}) {
    EXPECT_FALSE(MakeWritable(path)) << path;
    EXPECT_EQ(errno, EPERM);
  }
  struct stat st;
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  // The link's target keeps its read-only mode.
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  ASSERT_EQ(::stat((dir / "fifo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST(FilesTest, RenameNoReplaceKeepsAnExistingTarget) {
  testing::TempDir dir;
  testing::WriteFile(dir / "a", "a");
  testing::WriteFile(dir / "b", "b");
  EXPECT_FALSE(RenameNoReplace(dir / "a", dir / "b"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(testing::ReadFile(dir / "b"), "b");
  EXPECT_TRUE(RenameNoReplace(dir / "a", dir / "c"));
  EXPECT_EQ(testing::ReadFile(dir / "c"), "a");
}

TEST(FilesTest, ReplaceFileContentsPutsTheWholeFileInPlace) {
  testing::TempDir dir;
  const std::string path = dir / "zembd.status";
  testing::WriteFile(path, "old contents");
  // The umask is 027 only around PlainCreateMode, which reads it from /proc; 0666 & ~027 gives
  // 0640.
  const mode_t mask = ::umask(027);
  const unsigned plain = PlainCreateMode();
  ::umask(mask);
  EXPECT_EQ(plain, 0640u);
  struct Case {
    ReplaceOptions options;
    unsigned mode;
  };
  // Default options must give 0644; the second case passes the plain mode and also syncs.
  const Case cases[] = {{{}, 0644u}, {{.mode = plain, .sync = true}, 0640u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_TRUE(ReplaceFileContents(path, "new", c.options));
    EXPECT_EQ(testing::ReadFile(path), "new");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // Listing the directory checks that the temporary file was renamed into place and none is left
    // beside it.
    DirectorySearch search(dir.path() + "/*");
    std::string name;
    ASSERT_TRUE(search.Next(name));
    EXPECT_EQ(name, "zembd.status");
    EXPECT_FALSE(search.Next(name)) << name;  // no temporary file left
  }
  // The temporary file cannot be created in a missing directory, and errno stays ENOENT.
  EXPECT_FALSE(ReplaceFileContents(dir / "absent/zembd.status", "new"));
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
  ASSERT_EQ(::mkdir((dir / "00000004.ENV").c_str(), 0755), 0);
  // A link named to match the mask, pointing at a regular file.
  ASSERT_EQ(::symlink((dir / "00000001.ENV").c_str(), (dir / "00000005.ENV").c_str()), 0);

  DirectorySearch search(dir.path() + "/*.ENV");
  // The directory keeps its trailing slash.
  EXPECT_EQ(search.directory(), dir.path() + "/");
  std::vector<std::string> names;
  for (std::string name; search.Next(name);) names.push_back(name);
  // readdir gives no order, hence the sort.
  std::sort(names.begin(), names.end());
  // The .log fails the mask; the directory and the link are not regular files; ".env" matches
  // case-insensitively.
  EXPECT_EQ(names, (std::vector<std::string>{"00000001.ENV", "00000002.env"}));

  // Every entry, with what it is itself: the link is not followed.
  DirectorySearch every(dir.path() + "/*.ENV");
  std::map<std::string, EntryKind> kinds;
  std::string name;
  // The link is reported as a link, from its own directory entry or from lstat, not as its target.
  for (EntryKind kind = EntryKind::kOther; every.NextEntry(name, kind);) kinds[name] = kind;
  EXPECT_EQ(kinds, (std::map<std::string, EntryKind>{{"00000001.ENV", EntryKind::kRegular},
                                                     {"00000002.env", EntryKind::kRegular},
                                                     {"00000004.ENV", EntryKind::kDirectory},
                                                     {"00000005.ENV", EntryKind::kLink}}));
}

TEST(DirectorySearchTest, MissingDirectoryFindsNothing) {
  testing::TempDir dir;
  // opendir fails, so the search has no listing and Next returns false at once.
  DirectorySearch search(dir.path() + "/absent/*.ENV");
  std::string name;
  EXPECT_FALSE(search.Next(name));
}

}  // namespace
}  // namespace zemb::platform
