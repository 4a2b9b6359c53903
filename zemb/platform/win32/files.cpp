#include "zemb/platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "zemb/platform/file_writing.h"
#include "zemb/platform/process.h"
#include "zemb/platform/unique_fd.h"
#include "zemb/platform/win32/wide.h"

namespace zemb::platform {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens for reading, directories included (to tell them apart after the
// open); with Links::kRefuse a reparse point is opened as itself.
HANDLE OpenForReading(const std::string& path, Links links, DWORD share) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (links == Links::kRefuse) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(win32::Widen(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       flags, nullptr);
}

uint64_t FileTimeToNanoseconds(const FILETIME& time) {
  const uint64_t ticks = static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
  return ticks * 100u;
}

bool IsAbsolute(const std::string& path) {
  if (!path.empty() && IsPathSeparator(path[0])) return true;  // "\dir", "\\server\share"
  return path.size() >= 3 && path[1] == ':' && IsPathSeparator(path[2]);  // "C:\"
}

}  // namespace

bool GetFileLastWriteTime(const std::string& path, FileTime& time) {
  win32::Handle file(OpenForReading(path, Links::kFollow, kShareAll));
  if (!file.valid() || !win32::IsPlainFile(file.get())) return false;
  FILETIME written;
  if (!::GetFileTime(file.get(), nullptr, nullptr, &written)) return false;
  // The two halves of the 100-nanosecond count, as the system keeps them.
  time.low = written.dwLowDateTime;
  time.high = written.dwHighDateTime;
  return true;
}

bool ReadLine(std::FILE* file, char* line, int size, int& error) {
  _doserrno = 0;
  if (std::fgets(line, size, file) != nullptr) {
    error = 0;
    return true;
  }
  // The C runtime keeps the system's code of its last failed call.
  const unsigned long code = _doserrno;
  error = std::ferror(file) == 0 ? 0 : code != 0 ? static_cast<int>(code) : ERROR_READ_FAULT;
  return false;
}

OpenOutcome OpenRegularFile(const std::string& path, Links links, UniqueFile& file) {
  win32::Handle handle(OpenForReading(path, links, kShareAll));
  if (!handle.valid()) {
    const int error = static_cast<int>(::GetLastError());
    return {OpenOutcome::kFailed, error};
  }
  if (!win32::IsPlainFile(handle.get())) return {OpenOutcome::kNotRegular, 0};
  // A stream of the runtime in binary mode: the bytes as they are, line
  // ends included, as on Linux.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) return {OpenOutcome::kFailed, static_cast<int>(ERROR_TOO_MANY_OPEN_FILES)};
  handle.release();  // now the descriptor's
  std::FILE* stream = ::_fdopen(fd, "rb");
  if (stream == nullptr) {
    ::_close(fd);
    return {OpenOutcome::kFailed, static_cast<int>(ERROR_TOO_MANY_OPEN_FILES)};
  }
  file.reset(stream);
  return {OpenOutcome::kOpened, 0};
}

OpenWriters ProbeOpenWriters(const std::string& path) {
  // Sharing reading only: refused with a sharing violation while anyone
  // holds the file open for writing (or for deleting). Exact, for every
  // user and every file system.
  win32::Handle file(OpenForReading(path, Links::kRefuse, FILE_SHARE_READ));
  if (!file.valid()) {
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? OpenWriters::kSome : OpenWriters::kUnknown;
  }
  return win32::IsPlainFile(file.get()) ? OpenWriters::kNone : OpenWriters::kUnknown;
}

bool GetFileStamp(const std::string& path, FileStamp& stamp) {
  // The name itself: a reparse point's own attributes.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(win32::Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return false;
  }
  stamp.size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
  stamp.mtime_ns = FileTimeToNanoseconds(data.ftLastWriteTime);
  return true;
}

bool GetOpenFileStamp(std::FILE* file, FileStamp& stamp) {
  if (file == nullptr) return false;
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
  // Size and time alone, without the volume's serial number (see IsPlainFile).
  FILE_STANDARD_INFO size;
  FILE_BASIC_INFO times;
  if (handle == INVALID_HANDLE_VALUE ||
      !::GetFileInformationByHandleEx(handle, FileStandardInfo, &size, sizeof size) ||
      !::GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
    return false;
  }
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(times.LastWriteTime.QuadPart);
  written.dwHighDateTime = static_cast<DWORD>(times.LastWriteTime.QuadPart >> 32);
  stamp.size = static_cast<uint64_t>(size.EndOfFile.QuadPart);
  stamp.mtime_ns = FileTimeToNanoseconds(written);
  return true;
}

bool RenameFile(const std::string& from, const std::string& to) {
  // Replaces `to` as rename does on Linux. A source another process holds
  // without sharing deletion fails with a sharing violation: in use.
  return ::MoveFileExW(win32::Widen(from).c_str(), win32::Widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

bool DeleteFile(const std::string& path) {
  // A reparse point is removed as itself; a read-only file is refused.
  return ::DeleteFileW(win32::Widen(path).c_str()) != 0;
}

bool MakeWritable(const std::string& path) {
  win32::Handle file(
      win32::OpenAsItself(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll));
  if (!file.valid()) return false;
  if (!win32::IsPlainFile(file.get())) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  FILE_BASIC_INFO info;
  if (!::GetFileInformationByHandleEx(file.get(), FileBasicInfo, &info, sizeof info)) return false;
  if ((info.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
  info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(file.get(), FileBasicInfo, &info, sizeof info) != 0;
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  return ::MoveFileExW(win32::Widen(from).c_str(), win32::Widen(to).c_str(), 0) != 0;
}

bool FileExists(const std::string& path) {
  return ::GetFileAttributesW(win32::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes,
                         const ReplaceOptions& options) {
  // Windows files have no permission bits: `options.mode` is not used; the
  // new file takes the directory's inherited access rights.
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  UniqueFd file;
  for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
    temporary = path + "." + std::to_string(ProcessId()) + "-" + std::to_string(counter++);
    file = CreateNewFile(temporary);
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  if (!file.valid()) return false;
  bool ok =
      WriteAll(file.get(), bytes.data(), bytes.size()) && (!options.sync || SyncFile(file.get()));
  ok = file.Reset() && ok;
  ok = ok && ::MoveFileExW(win32::Widen(temporary).c_str(), win32::Widen(path).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) {
    win32::ErrorKeeper keep;
    ::DeleteFileW(win32::Widen(temporary).c_str());
  }
  return ok;
}

unsigned PlainCreateMode() { return 0666; }  // no umask on Windows

int DirectoryAccessError(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<int>(::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return ERROR_DIRECTORY;
  // The rights the server needs there, asked of the system by opening it so.
  win32::Handle directory(::CreateFileW(
      win32::Widen(path).c_str(), FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_DELETE_CHILD,
      kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!directory.valid()) return static_cast<int>(::GetLastError());
  return 0;
}

std::string CurrentDirectory() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH + 1, buffer);
  std::string directory;
  if (length == 0 || length > MAX_PATH || !win32::Narrow(buffer, directory)) return "";
  return directory;
}

std::string AbsolutePath(const std::string& path) {
  if (IsAbsolute(path)) return path;
  std::string base = CurrentDirectory();
  std::string relative = path;
  while (relative.size() >= 2 && relative[0] == '.' && IsPathSeparator(relative[1])) {
    relative.erase(0, 2);
  }
  if (base.empty()) return path;
  return win32::WithSeparator(base) + relative;
}

}  // namespace zemb::platform
