// request-floor.exe: the Windows floor of the end-to-end benchmark, the same
// least work a request needs as request_floor.cpp with Win32 calls. It sees a
// new request file by ReadDirectoryChangesW, claims it by renaming it to .log
// (MoveFileExW), reads it, carries one fixed request message over a new
// loopback TCP connection to the host simulator, and writes the status and
// response files each through a temporary name. The files waiting at start,
// all of them after the change buffer overflowed, and those waiting after a
// second without events are found by one listing of the directory.
//
// With --durable, the same flushes as the Linux floor, none shared: one
// record of the request is appended to JOURNAL and flushed
// (FlushFileBuffers) before the host exchange, each answer file's temporary
// (status, then response) before its renaming, and the output directory once
// after the response's renaming where the file system flushes a directory
// handle.
//
//   request-floor.exe --in DIR --out DIR --port N [--durable JOURNAL]
//
// Prints "ready" once it watches DIR; ends on Ctrl+C or Ctrl+Break.

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "testing/sample_requests.h"
#include "zemb/catalogue/transaction_catalogue.h"
#include "zemb/model/byte_buffer.h"
#include "zemb/model/field_map.h"
#include "zemb/transactions/request_message.h"

namespace {

zemb::TransactionDef card_row;             // transaction 31, set at start
HANDLE journal = INVALID_HANDLE_VALUE;     // --durable: the journal file
HANDLE output_dir = INVALID_HANDLE_VALUE;  // --durable: the output directory

BOOL WINAPI OnControl(DWORD) {
  ::ExitProcess(0);
  return TRUE;
}

std::wstring Widen(const std::string& text) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// A card request (transaction 31) as the server would send it.
zemb::ByteBuffer RequestMessage() {
  zemb::FieldMap map = zemb::testing::Request31();
  card_row = zemb::TransactionCatalogue[map.catalogue_row];
  return zemb::BuildRequestMessage(map, card_row, 0);
}

bool ReadAll(SOCKET fd, uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const int n =
        ::recv(fd, reinterpret_cast<char*>(data + done), static_cast<int>(size - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One exchange on a new connection; the answer record's length or -1.
int Exchange(const sockaddr_in& host, const zemb::ByteBuffer& request, uint8_t* answer,
             size_t capacity) {
  SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (fd == INVALID_SOCKET) return -1;
  int length = -1;
  BOOL on = TRUE;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&host), sizeof host) == 0 &&
      ::send(fd, reinterpret_cast<const char*>(request.bytes()), static_cast<int>(request.used),
             0) == static_cast<int>(request.used) &&
      ReadAll(fd, answer, 8)) {
    const size_t record = answer[5] + 256u * answer[6];
    if (8 + record <= capacity && ReadAll(fd, answer + 8, record))
      length = static_cast<int>(record);
  }
  ::closesocket(fd);
  return length;
}

bool WriteAll(HANDLE file, const std::string& text) {
  DWORD written = 0;
  return ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

bool WriteThroughTemporary(const std::string& dir, const std::string& base, const char* suffix,
                           const std::string& text, bool flushed) {
  const std::wstring temporary = Widen(dir + "\\" + base + ".tmp");
  HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = WriteAll(file, text);
  if (flushed) written = written && ::FlushFileBuffers(file);
  written = ::CloseHandle(file) && written;
  return written && ::MoveFileExW(temporary.c_str(), Widen(dir + "\\" + base + suffix).c_str(),
                                  MOVEFILE_REPLACE_EXISTING);
}

void Handle(const std::string& in, const std::string& out, const std::string& name,
            const sockaddr_in& host, const zemb::ByteBuffer& request) {
  const std::string base = name.substr(0, name.size() - 4);
  const std::string claimed = in + "\\" + base + ".log";
  if (!::MoveFileExW(Widen(in + "\\" + name).c_str(), Widen(claimed).c_str(), 0)) return;
  char text[4096];
  HANDLE file = ::CreateFileW(Widen(claimed).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD size = 0;
  const BOOL read = ::ReadFile(file, text, sizeof text, &size, nullptr);
  ::CloseHandle(file);
  if (!read || size == 0) return;

  const bool durable = journal != INVALID_HANDLE_VALUE;
  if (durable && (!WriteAll(journal, claimed + "\n" + std::string(text, size)) ||
                  !::FlushFileBuffers(journal))) {
    return;
  }
  const std::string number = "001-000 = " + base + "\r\n";
  WriteThroughTemporary(out, base, ".sta", "000-000 = ATV\r\n" + number + "999-999 = \r\n",
                        durable);
  uint8_t answer[1024];
  const int length = Exchange(host, request, answer, sizeof answer);
  std::string response = "000-000 = CRT\r\n" + number;
  const size_t code_at = 8 + static_cast<size_t>(card_row.response_code_offset);
  response += length >= 0 && code_at + 2 <= 8 + static_cast<size_t>(length)
                  ? "009-000 = " + std::string(reinterpret_cast<char*>(answer + code_at), 2)
                  : std::string("009-000 = 85");
  response += "\r\n999-999 = \r\n";
  if (WriteThroughTemporary(out, base, ".rsp", response, durable) && durable) {
    ::FlushFileBuffers(output_dir);  // both renames; not every file system flushes a directory
  }
}

std::string Narrow(const wchar_t* wide, size_t length) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), size, nullptr,
                        nullptr);
  return text;
}

bool IsRequest(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".ENV") == 0;
}

// Every request waiting in `in`, oldest name first.
void HandleListed(const std::string& in, const std::string& out, const sockaddr_in& host,
                  const zemb::ByteBuffer& request) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileExW(Widen(in + "\\*.ENV").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = Narrow(found.cFileName, wcslen(found.cFileName));
      if (IsRequest(name)) names.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) Handle(in, out, name, host, request);
}

}  // namespace

int main(int argc, char** argv) {
  std::string in, out, journal_path;
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--in")
      in = argv[i + 1];
    else if (option == "--out")
      out = argv[i + 1];
    else if (option == "--port")
      port = std::atoi(argv[i + 1]);
    else if (option == "--durable")
      journal_path = argv[i + 1];
  }
  if (in.empty() || out.empty() || port <= 0 || port > 65535) {
    std::fprintf(stderr,
                 "usage: request-floor.exe --in DIR --out DIR --port N [--durable JOURNAL]\n");
    return 2;
  }
  if (!journal_path.empty()) {
    journal = ::CreateFileW(Widen(journal_path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    output_dir = ::CreateFileW(Widen(out).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (journal == INVALID_HANDLE_VALUE || output_dir == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "request-floor: cannot open %s or %s (error %lu)\n",
                   journal_path.c_str(), out.c_str(), ::GetLastError());
      return 1;
    }
  }
  ::SetConsoleCtrlHandler(OnControl, TRUE);
  WSADATA winsock;
  if (::WSAStartup(MAKEWORD(2, 2), &winsock) != 0) return 1;

  const zemb::ByteBuffer request = RequestMessage();
  sockaddr_in host{};
  host.sin_family = AF_INET;
  host.sin_port = htons(static_cast<uint16_t>(port));
  host.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  HANDLE watch = ::CreateFileW(Widen(in).c_str(), FILE_LIST_DIRECTORY,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                               nullptr);
  OVERLAPPED overlapped{};
  overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (watch == INVALID_HANDLE_VALUE || overlapped.hEvent == nullptr) {
    std::fprintf(stderr, "request-floor: cannot watch %s (error %lu)\n", in.c_str(),
                 ::GetLastError());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  HandleListed(in, out, host, request);

  alignas(DWORD) BYTE events[64 * 1024];
  for (;;) {
    DWORD size = 0;
    ::ResetEvent(overlapped.hEvent);
    if (!::ReadDirectoryChangesW(watch, events, sizeof events, FALSE,
                                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE,
                                 nullptr, &overlapped, nullptr)) {
      HandleListed(in, out, host, request);
      ::Sleep(100);
      continue;
    }
    // A second without events: what waits is found by a listing (Wine has
    // been seen to lose a change made between two calls).
    while (::WaitForSingleObject(overlapped.hEvent, 1000) == WAIT_TIMEOUT) {
      HandleListed(in, out, host, request);
    }
    if (!::GetOverlappedResult(watch, &overlapped, &size, FALSE) || size == 0) {
      HandleListed(in, out, host, request);  // the buffer overflowed: changes were lost
      continue;
    }
    for (DWORD at = 0;;) {
      const auto* event = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(events + at);
      if (event->Action == FILE_ACTION_ADDED || event->Action == FILE_ACTION_RENAMED_NEW_NAME ||
          event->Action == FILE_ACTION_MODIFIED) {
        const std::string name = Narrow(event->FileName, event->FileNameLength / sizeof(wchar_t));
        if (IsRequest(name)) Handle(in, out, name, host, request);
      }
      if (event->NextEntryOffset == 0) break;
      at += event->NextEntryOffset;
    }
  }
}
