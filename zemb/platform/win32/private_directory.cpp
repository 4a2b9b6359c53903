#include "zemb/platform/private_directory.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "zemb/platform/file_writing.h"
#include "zemb/platform/flush.h"
#include "zemb/platform/win32/wide.h"

namespace zemb::platform {
namespace {

// A new directory of the server's own: full control for its owner, the
// system and the administrators, nothing inherited, nothing for others
// (what mode 0700 is on Linux).
bool CreatePrivate(const std::string& path) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:P(A;OICI;FA;;;OW)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", SDDL_REVISION_1,
          &attributes.lpSecurityDescriptor, nullptr)) {
    return false;
  }
  const bool created = ::CreateDirectoryW(win32::Widen(path).c_str(), &attributes) != 0;
  win32::ErrorKeeper keep;
  ::LocalFree(attributes.lpSecurityDescriptor);
  return created;
}

// Rights that change a directory or, inherited, its files (writing and
// appending are the directory's adding of files and folders).
constexpr DWORD kChangingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA |
                                  FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                  WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Who may own and change the server's directory: its user (or the default
// owner of what it creates), the system and the administrators; in rights,
// also whoever creates a file there and the owner as such.
class TrustedSids {
 public:
  TrustedSids() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    win32::Handle owned(token);
    AddFromToken(token, TokenUser);
    AddFromToken(token, TokenOwner);
    for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
      AddWellKnown(type, owners_);
    }
    for (WELL_KNOWN_SID_TYPE type : {WinCreatorOwnerSid, WinCreatorOwnerRightsSid}) {
      AddWellKnown(type, others_);
    }
  }

  bool MayOwn(PSID sid) const { return In(owners_, sid); }
  bool MayChange(PSID sid) const { return In(owners_, sid) || In(others_, sid); }

 private:
  using Sid = std::vector<BYTE>;

  void AddFromToken(HANDLE token, TOKEN_INFORMATION_CLASS what) {
    DWORD size = 0;
    ::GetTokenInformation(token, what, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (size == 0 || !::GetTokenInformation(token, what, buffer.data(), size, &size)) return;
    PSID sid = what == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    owners_.emplace_back(bytes, bytes + ::GetLengthSid(sid));
  }
  static void AddWellKnown(WELL_KNOWN_SID_TYPE type, std::vector<Sid>& into) {
    Sid sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!::CreateWellKnownSid(type, nullptr, sid.data(), &size)) return;
    sid.resize(size);
    into.push_back(std::move(sid));
  }
  static bool In(const std::vector<Sid>& sids, PSID sid) {
    for (const Sid& known : sids) {
      if (::EqualSid(const_cast<BYTE*>(known.data()), sid)) return true;
    }
    return false;
  }

  std::vector<Sid> owners_;
  std::vector<Sid> others_;
};

// What mode 0700 and the server's user as owner are on Linux: an owner the
// server trusts, and no right to change the directory or its files for
// anyone else (a missing list of rights gives everyone every right).
bool OnlyTheServerControls(HANDLE directory) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result =
      ::GetSecurityInfo(directory, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor);
  if (result != ERROR_SUCCESS) {
    ::SetLastError(result);
    return false;
  }
  std::unique_ptr<void, decltype(&::LocalFree)> release(descriptor, &::LocalFree);
  const TrustedSids trusted;
  bool only_server = owner != nullptr && trusted.MayOwn(owner) && dacl != nullptr;
  for (DWORD i = 0; only_server && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      only_server = false;  // a kind of grant not looked into
      break;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kChangingRights) != 0 && !trusted.MayChange(&allowed->SidStart)) {
      only_server = false;
    }
  }
  if (!only_server) ::SetLastError(ERROR_ACCESS_DENIED);
  return only_server;
}

// Where Rename puts a file it replaces while someone holds it open, for the
// moment between its two renamings (a crash then leaves the old bytes here;
// Read finds them). Never listed.
constexpr char kReplacedSuffix[] = ".replaced";

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool Move(const std::string& from, const std::string& to) {
  return ::MoveFileExW(win32::Widen(from).c_str(), win32::Widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
}

HANDLE OpenInside(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
  return ::CreateFileW(win32::Widen(path).c_str(), access, share, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

}  // namespace

bool PrivateDirectory::Open(const std::string& path, PrivateDirectory& directory) {
  if (!CreatePrivate(path) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  // Held open without sharing deletion: while the server runs nobody can
  // rename or remove the directory or put a link in its place.
  win32::Handle handle(win32::OpenAsItself(path, FILE_LIST_DIRECTORY | READ_CONTROL,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE));
  if (!handle.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle.get(), &info)) return false;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (!OnlyTheServerControls(handle.get())) return false;
  directory.fd_ = UniqueFd(handle.release());
  directory.path_ = path;
  return true;
}

bool PrivateDirectory::Replace(const std::string& name, const std::string& bytes) const {
  const std::string target = win32::WithSeparator(path_) + name;
  const std::string fresh = target + ".new";
  ::DeleteFileW(win32::Widen(fresh).c_str());
  UniqueFd file(CreateNewFile(fresh));
  if (!file.valid()) return false;
  bool ok = WriteAll(file.get(), bytes.data(), bytes.size()) && SyncFile(file.get());
  ok = file.Reset() && ok;
  ok = ok && ::MoveFileExW(win32::Widen(fresh).c_str(), win32::Widen(target).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) {
    win32::ErrorKeeper keep;
    ::DeleteFileW(win32::Widen(fresh).c_str());
    return false;
  }
  return Sync();
}

bool PrivateDirectory::Read(const std::string& name, std::string& bytes) const {
  const std::string path = win32::WithSeparator(path_) + name;
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  win32::Handle file(OpenInside(path, GENERIC_READ, kShareAll, OPEN_EXISTING));
  if (!file.valid() && ::GetLastError() == ERROR_FILE_NOT_FOUND) {
    // Caught between the two renamings of a replacement: the old bytes.
    win32::ErrorKeeper keep;
    file = win32::Handle(OpenInside(path + kReplacedSuffix, GENERIC_READ, kShareAll, OPEN_EXISTING));
  }
  if (!file.valid()) return false;
  if (!win32::IsPlainFile(file.get())) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  bytes.clear();
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return false;
    if (got == 0) return true;
    bytes.append(buffer, got);
  }
}

bool PrivateDirectory::Remove(const std::string& name) const {
  if (!::DeleteFileW(win32::Widen(win32::WithSeparator(path_) + name).c_str()) &&
      ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return false;
  }
  return Sync();
}

UniqueFd PrivateDirectory::OpenAppending(const std::string& name, bool fresh) const {
  const std::string path = win32::WithSeparator(path_) + name;
  if (fresh) ::DeleteFileW(win32::Widen(path).c_str());
  // Append-only writing: every write lands at the end. Deletion is shared:
  // the file is renamed into place, and replaced, while it is open.
  HANDLE file = OpenInside(path, GENERIC_READ | FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, fresh ? CREATE_NEW : OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return UniqueFd();
  UniqueFd owned(file);
  if (!win32::IsPlainFile(file)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return UniqueFd();
  }
  return owned;
}

bool PrivateDirectory::Rename(const std::string& from, const std::string& to) const {
  const std::string directory = win32::WithSeparator(path_);
  if (Move(directory + from, directory + to)) return true;
  if (::GetLastError() != ERROR_ACCESS_DENIED) return false;
  // Windows replaces no file that is open, even sharing deletion; it renames
  // one. So the old file steps aside first and is removed after.
  const std::string aside = directory + to + kReplacedSuffix;
  if (!Move(directory + to, aside)) return false;
  if (!Move(directory + from, directory + to)) {
    win32::ErrorKeeper keep;
    Move(aside, directory + to);
    return false;
  }
  ::DeleteFileW(win32::Widen(aside).c_str());
  return true;
}

bool PrivateDirectory::Sync() const { return SyncOpenDirectory(fd_.get()); }

UniqueFd PrivateDirectory::Lock(const std::string& name) const {
  // Held for writing without sharing writes: another open for writing, in
  // this process or another, fails with a sharing violation (kInUse).
  HANDLE file = OpenInside(win32::WithSeparator(path_) + name, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ, OPEN_ALWAYS);
  if (file == INVALID_HANDLE_VALUE) return UniqueFd();
  UniqueFd owned(file);
  if (!win32::IsPlainFile(file)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return UniqueFd();
  }
  return owned;
}

std::vector<std::string> PrivateDirectory::List() const {
  std::vector<std::string> names;
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileExW(win32::Widen(win32::WithSeparator(path_) + "*").c_str(),
                                   FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name;
    if (!win32::Narrow(entry.cFileName, name)) continue;
    if (name != "." && name != ".." && !EndsWith(name, kReplacedSuffix)) names.push_back(name);
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  return names;
}

}  // namespace zemb::platform
