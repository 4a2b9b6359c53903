/*
 * Tests the Windows platform file layer in temporary directories. They cover probing for open
 * writers, opening only regular files, refusing to follow reparse points, exclusive creation and
 * file identity, and deleting read-only files. They also cover appending, replacement by rename,
 * write times, path handling and Windows-1252 names. Failures are checked as ErrorKind values
 * through KindOf, not as raw system codes. The last tests exercise PrivateDirectory, the journal's
 * directory, and SingleInstanceLock, including how the lock's holder is read while another handle
 * has the file open.
 */
#include "zemb/platform/files.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#undef DeleteFile  // the platform layer's own

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "testing/file_holder.h"
#include "testing/test_support.h"
#include "zemb/platform/directory_search.h"
#include "zemb/platform/file_writing.h"
#include "zemb/platform/last_error.h"
#include "zemb/platform/private_directory.h"
#include "zemb/platform/single_instance.h"

namespace zemb::platform {
namespace {

std::wstring Wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // the tests' names are ASCII
}

TEST(Win32FilesTest, AFileAnotherProcessWritesIsInUse) {
  testing::TempDir dir;
  const std::string env = dir / "00000001.ENV";
  testing::WriteFile(env, "000-000 = CRT\r\n");
  // Nothing holds the file after WriteFile returns, so the probe's open succeeds.
  EXPECT_EQ(ProbeOpenWriters(env), OpenWriters::kNone);

  testing::FileHolder writer(env);
  ASSERT_TRUE(writer.holding()) << writer.problem();
  // While the holder keeps the file open, the probe's open that shares only reading is refused
  // with a sharing violation.
  EXPECT_EQ(ProbeOpenWriters(env), OpenWriters::kSome);
  // The claiming rename is refused too: a sharing violation.
  EXPECT_FALSE(RenameFile(env, dir / "00000001.log"));
  // The failed rename's code maps to kInUse, not to access denied.
  EXPECT_EQ(KindOf(LastError()), ErrorKind::kInUse);
  writer.Release();
  // Once released, the same probe opens the file again, and the rename goes through.
  EXPECT_EQ(ProbeOpenWriters(env), OpenWriters::kNone);
  EXPECT_TRUE(RenameFile(env, dir / "00000001.log"));

  // A reader does not count as a writer.
  UniqueFile reader;
  // The reader's handle asks only for reading, which the probe's FILE_SHARE_READ allows, so the
  // probe still reports kNone.
  ASSERT_EQ(OpenRegularFile(dir / "00000001.log", Links::kRefuse, reader).kind,
            OpenOutcome::kOpened);
  EXPECT_EQ(ProbeOpenWriters(dir / "00000001.log"), OpenWriters::kNone);
}

TEST(Win32FilesTest, OpensOnlyRegularFilesAndReadsTheirBytesAsTheyAre) {
  testing::TempDir dir;
  // The CR LF, the ^Z and the byte above 127 would all be changed or cut off by text-mode reading.
  testing::WriteFile(dir / "a.ENV", "001-000 = 1\r\n\x1A\xE7");
  ASSERT_TRUE(::CreateDirectoryW(Wide(dir / "b.ENV").c_str(), nullptr));
  std::string bytes;
  OpenOutcome outcome;
  EXPECT_TRUE(ReadRegularFile(dir / "a.ENV", bytes, &outcome));
  EXPECT_EQ(bytes, "001-000 = 1\r\n\x1A\xE7");  // binary: no line-end or ^Z handling
  // The directory opens because of backup semantics, but it is refused as kNotRegular rather than
  // kFailed.
  EXPECT_FALSE(ReadRegularFile(dir / "b.ENV", bytes, &outcome));
  EXPECT_EQ(outcome.kind, OpenOutcome::kNotRegular);
  EXPECT_FALSE(ReadRegularFile(dir / "absent", bytes, &outcome));
  EXPECT_EQ(outcome.kind, OpenOutcome::kFailed);
  // The system's code for a missing file is kept in outcome.error and maps to kNotFound.
  EXPECT_EQ(KindOf(outcome.error), ErrorKind::kNotFound);
  EntryKind kind = EntryKind::kOther;
  EXPECT_TRUE(EntryKindOf(dir / "a.ENV", kind));
  EXPECT_EQ(kind, EntryKind::kRegular);
  EXPECT_TRUE(EntryKindOf(dir / "b.ENV", kind));
  EXPECT_EQ(kind, EntryKind::kDirectory);
  EXPECT_FALSE(EntryKindOf(dir / "absent", kind));
}

TEST(Win32FilesTest, NeverFollowsAReparsePoint) {
  testing::TempDir dir;
  const std::string target = dir / "outside";
  testing::WriteFile(target, "secret");
  const std::string link = dir / "00000001.ENV";
  // Wine 8 answers TRUE and makes nothing: only a real Windows runs this.
  if (!::CreateSymbolicLinkW(Wide(link).c_str(), Wide(target).c_str(), 0) ||
      ::GetFileAttributesW(Wide(link).c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "no symbolic links here";
  }
  UniqueFile file;
  // With kRefuse the link is opened as itself, which is not a plain file, so it is never kOpened.
  EXPECT_NE(OpenRegularFile(link, Links::kRefuse, file).kind, OpenOutcome::kOpened);
  DirectorySearch search(dir.path() + "\\*.ENV");
  std::string name;
  // Next skips the link even though its name matches the pattern, so no .ENV entry is found.
  EXPECT_FALSE(search.Next(name)) << name;
  DirectorySearch every(dir.path() + "\\*.ENV");
  EntryKind kind = EntryKind::kRegular;
  // NextEntry does report the link, with the kind kLink.
  ASSERT_TRUE(every.NextEntry(name, kind));
  EXPECT_EQ(kind, EntryKind::kLink);
  kind = EntryKind::kRegular;
  EXPECT_TRUE(EntryKindOf(link, kind));
  EXPECT_EQ(kind, EntryKind::kLink);
  // Exclusive creation refuses the link's name; nothing reaches the target.
  EXPECT_FALSE(CreateNewFile(link).valid());
  // MakeWritable opens the link as itself and refuses it because it is not a plain file.
  EXPECT_FALSE(MakeWritable(link));
  EXPECT_EQ(testing::ReadFile(target), "secret");
}

TEST(Win32FilesTest, CreatesOnlyNewFilesAndKnowsThem) {
  testing::TempDir dir;
  const std::string path = dir / "00000001.tmp";
  UniqueFd file = CreateNewFile(path);
  ASSERT_TRUE(file.valid());
  ASSERT_TRUE(WriteAll(file.get(), "abc", 3));
  EXPECT_TRUE(SyncFile(file.get()));
  FileId id;
  // The id is taken from the open handle and compared later with what a fresh open by name finds.
  ASSERT_TRUE(GetFileId(file.get(), id));
  EXPECT_TRUE(file.Reset());
  EXPECT_TRUE(IsFile(path, id));
  EXPECT_FALSE(CreateNewFile(path).valid());
  // The second exclusive creation leaves an error that maps to kExists, and the first file's bytes
  // stay.
  EXPECT_EQ(KindOf(LastError()), ErrorKind::kExists);
  EXPECT_EQ(testing::ReadFile(path), "abc");

  EXPECT_TRUE(RenameNoReplace(path, dir / "00000001.rsp"));
  // A rename keeps the file index, so the id still matches under the new name.
  EXPECT_TRUE(IsFile(dir / "00000001.rsp", id));
  testing::WriteFile(dir / "other", "x");
  // RenameNoReplace fails because the target exists, and neither file changes.
  EXPECT_FALSE(RenameNoReplace(dir / "other", dir / "00000001.rsp"));
  EXPECT_EQ(KindOf(LastError()), ErrorKind::kExists);
  // A different file has a different index, so the id does not match.
  EXPECT_FALSE(IsFile(dir / "other", id));
}

TEST(Win32FilesTest, AReadOnlyFileIsDeletedOnceMadeWritable) {
  testing::TempDir dir;
  const std::string path = dir / "00000001.rsp";
  testing::WriteFile(path, "x");
  ASSERT_TRUE(::SetFileAttributesW(Wide(path).c_str(), FILE_ATTRIBUTE_READONLY));
  // DeleteFileW refuses a read-only file with access denied.
  EXPECT_FALSE(DeleteFile(path));
  EXPECT_EQ(KindOf(LastError()), ErrorKind::kAccessDenied);
  // MakeWritable clears only the read-only bit. If no other attribute is left, it sets
  // FILE_ATTRIBUTE_NORMAL.
  EXPECT_TRUE(MakeWritable(path));
  EXPECT_TRUE(DeleteFile(path));
  EXPECT_FALSE(FileExists(path));
  // Deleting again reports kNotFound, not success.
  EXPECT_FALSE(DeleteFile(path));
  EXPECT_EQ(KindOf(LastError()), ErrorKind::kNotFound);
}

TEST(Win32FilesTest, AppendsReplacesAndTimesFiles) {
  testing::TempDir dir;
  const std::string log = dir / "LT161226.txt";
  ASSERT_EQ(AppendToFile(log.c_str(), "one\r\n", 5), AppendResult::kOk);
  ASSERT_EQ(AppendToFile(log.c_str(), "two\r\n", 5), AppendResult::kOk);
  // Each append opens the file again and lands at its end, in call order.
  EXPECT_EQ(testing::ReadFile(log), "one\r\ntwo\r\n");

  const std::string status = dir / "zembd.status";
  EXPECT_TRUE(ReplaceFileContents(status, "old"));
  EXPECT_TRUE(ReplaceFileContents(status, "new", {.mode = 0644, .sync = true}));
  EXPECT_EQ(testing::ReadFile(status), "new");
  std::vector<std::string> names;
  DirectorySearch search(dir.path() + "\\*");
  for (std::string name; search.Next(name);) names.push_back(name);
  std::sort(names.begin(), names.end());
  // Only the two names are listed, so no temporary file of the form path.pid-counter is left
  // behind.
  EXPECT_EQ(names, (std::vector<std::string>{"LT161226.txt", "zembd.status"}));

  FileTime first;
  ASSERT_TRUE(GetFileLastWriteTime(status, first));
  FILETIME later{first.low + 10000000u, first.high};  // a second later (no carry: tests only)
  {
    // FILE_WRITE_ATTRIBUTES alone is enough for SetFileTime.
    HANDLE file = ::CreateFileW(Wide(status).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(::SetFileTime(file, nullptr, nullptr, &later));
    ::CloseHandle(file);
  }
  FileTime second;
  ASSERT_TRUE(GetFileLastWriteTime(status, second));
  // GetFileLastWriteTime reports the two halves exactly as they were set.
  EXPECT_EQ(second.low, later.dwLowDateTime);
  EXPECT_EQ(second.high, later.dwHighDateTime);
}

TEST(Win32FilesTest, PathsUseBackslashesAndDriveLetters) {
  EXPECT_EQ(kPathSeparator, '\\');
  // Drive-letter paths are returned unchanged.
  EXPECT_EQ(AbsolutePath("C:\\zemb\\zemb.ini"), "C:\\zemb\\zemb.ini");
  // UNC paths are returned unchanged.
  EXPECT_EQ(AbsolutePath("\\\\server\\share\\in"), "\\\\server\\share\\in");
  const std::string here = CurrentDirectory();
  ASSERT_FALSE(here.empty());
  // The leading ".\" is dropped, and the current directory is joined with exactly one backslash.
  EXPECT_EQ(AbsolutePath(".\\zemb.ini"), (here.back() == '\\' ? here : here + "\\") + "zemb.ini");
  testing::TempDir dir;
  // 0 means the directory opened with the list, add-file and delete-child rights.
  EXPECT_EQ(DirectoryAccessError(dir.path()), 0);
  EXPECT_EQ(KindOf(DirectoryAccessError(dir / "absent")), ErrorKind::kNotFound);
  testing::WriteFile(dir / "file", "");
  // A plain file gives ERROR_DIRECTORY, which maps to kNotDirectory.
  EXPECT_EQ(KindOf(DirectoryAccessError(dir / "file")), ErrorKind::kNotDirectory);
}

TEST(Win32FilesTest, SettingsTextsAreWindows1252) {
  testing::TempDir dir;
  const std::string name = dir / "Sa\xED" "da";  // "Saída" in Windows-1252
  // The name is passed as Windows-1252 bytes and widened by the platform layer.
  ASSERT_EQ(AppendToFile((name).c_str(), "x", 1), AppendResult::kOk);
  EXPECT_TRUE(::GetFileAttributesW((std::wstring(Wide(dir.path())) + L"\\Sa\u00EDda").c_str()) !=
              INVALID_FILE_ATTRIBUTES);
  DirectorySearch search(dir.path() + "\\*");
  std::string found;
  ASSERT_TRUE(search.Next(found));
  // DirectorySearch narrows the name back to the same bytes.
  EXPECT_EQ(found, "Sa\xED" "da");
}

TEST(Win32PrivateDirectoryTest, ReplacesReadsListsAndRemoves) {
  testing::TempDir dir;
  PrivateDirectory journal;
  ASSERT_TRUE(PrivateDirectory::Open(dir / "journal", journal));
  EXPECT_TRUE(journal.Replace("00000001", "a"));
  // A second Replace overwrites the first.
  EXPECT_TRUE(journal.Replace("00000001", "b"));
  std::string bytes;
  EXPECT_TRUE(journal.Read("00000001", bytes));
  EXPECT_EQ(bytes, "b");
  // The listing holds only the name, with no temporary leftovers.
  EXPECT_EQ(journal.List(), std::vector<std::string>{"00000001"});
  EXPECT_TRUE(journal.Remove("00000001"));
  // Removing an absent name still succeeds.
  EXPECT_TRUE(journal.Remove("00000001"));  // already gone
  EXPECT_FALSE(journal.Read("00000001", bytes));
  EXPECT_TRUE(journal.List().empty());
}

// Like mode 0700 on Linux: a directory whose rights let others change it or
// its files is not the server's own.
TEST(Win32PrivateDirectoryTest, RefusesADirectoryOthersMayChange) {
  struct Case {
    const char* what;
    const wchar_t* rights;  // SDDL; nullptr: no list of rights at all
  } cases[] = {
      {"everyone may change it", L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;0x1301ff;;;WD)"},
      {"no list of rights", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::wstring path = Wide(dir / "journal");
    ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    // Without rights text, dacl stays null, and the directory is left with no list of rights at
    // all.
    if (c.rights) {
      ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.rights, SDDL_REVISION_1,
                                                                         &descriptor, nullptr));
      BOOL present = FALSE, defaulted = FALSE;
      ASSERT_TRUE(::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    }
    const DWORD set = ::SetNamedSecurityInfoW(
        const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl,
        nullptr);
    ::LocalFree(descriptor);
    // The descriptor is freed before this assertion can return, so a failure here leaks nothing.
    ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));

    PrivateDirectory journal;
    // Open refuses the directory with access denied and leaves journal invalid.
    EXPECT_FALSE(PrivateDirectory::Open(dir / "journal", journal));
    EXPECT_EQ(KindOf(LastError()), ErrorKind::kAccessDenied);
    EXPECT_FALSE(journal.valid());
  }
}

// The journal's file is written, renamed into place and replaced while open.
TEST(Win32PrivateDirectoryTest, AnOpenAppendedFileIsRenamedOverAnotherOpenOne) {
  testing::TempDir dir;
  PrivateDirectory journal;
  ASSERT_TRUE(PrivateDirectory::Open(dir / "journal", journal));
  UniqueFd old_file = journal.OpenAppending("journal", false);
  ASSERT_TRUE(old_file.valid());
  ASSERT_TRUE(WriteAll(old_file.get(), "old", 3));
  UniqueFd fresh = journal.OpenAppending("journal.new", true);
  ASSERT_TRUE(fresh.valid());
  ASSERT_TRUE(WriteAll(fresh.get(), "new", 3));
  // The rename replaces "journal" while old_file still holds it open.
  EXPECT_TRUE(journal.Rename("journal.new", "journal")) << LastError();
  // fresh's handle followed its file to the new name, so this byte lands in the file now in place.
  ASSERT_TRUE(WriteAll(fresh.get(), "+", 1));  // appended to the file now in place
  EXPECT_TRUE(journal.Sync());
  std::string bytes;
  EXPECT_TRUE(journal.Read("journal", bytes));
  // The old file's bytes are gone, and only the renamed file's content remains.
  EXPECT_EQ(bytes, "new+");
}

TEST(Win32SingleInstanceTest, OneServerPerDirectory) {
  testing::TempDir dir;
  std::string refusal;
  auto first = SingleInstanceLock::Acquire(dir.path(), &refusal);
  ASSERT_NE(first, nullptr) << refusal;
  // A second Acquire on the same directory is refused, even from the same process.
  EXPECT_EQ(SingleInstanceLock::Acquire(dir.path(), &refusal), nullptr);
  EXPECT_NE(refusal.find("another server holds the lock"), std::string::npos) << refusal;
  // The refusal names the holder's process id.
  EXPECT_NE(refusal.find("(process " + std::to_string(::GetCurrentProcessId()) + ")"),
            std::string::npos)
      << refusal;
  testing::TempDir other;
  // A lock is per directory: another directory is free.
  EXPECT_NE(SingleInstanceLock::Acquire(other.path(), &refusal), nullptr) << refusal;
  // Dropping the owning pointer releases the lock.
  first.reset();
  EXPECT_NE(SingleInstanceLock::Acquire(dir.path(), &refusal), nullptr) << refusal;
}

// The lock's holder is asked without an open that refuses writers: a file
// naming a process that has ended is free, and telling so opens nothing a
// server taking the lock at that moment would be refused by. Only a file
// without an id is probed with such an open. Another handle open for
// writing with full sharing stands for that moment here: a probe that
// refused writers would fail against it and call the lock held.
TEST(Win32SingleInstanceTest, HolderAskedWithoutRefusingWriters) {
  testing::TempDir dir;
  const std::string path = dir / "zemb.lock";
  // The command line sits in a writable array because CreateProcessW may modify it.
  wchar_t command[] = L"cmd.exe /c exit";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // The child is started and waited for, so its id names a process that has ended.
  ASSERT_TRUE(::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &child));
  ::WaitForSingleObject(child.hProcess, INFINITE);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  struct Case {
    const char* name;
    std::string content;
    std::optional<int64_t> holder;
  };
  for (const Case& c :
       {Case{"an ended process", std::to_string(child.dwProcessId) + "\n", std::nullopt},
        Case{"no id yet", "", 0}}) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(path, c.content);
    // The writer shares everything and stays open while Holder runs.
    HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(SingleInstanceLock::Holder(path), c.holder);
    ::CloseHandle(writer);
  }
}

}  // namespace
}  // namespace zemb::platform
