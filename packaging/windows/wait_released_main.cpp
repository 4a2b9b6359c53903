// wait-released PATH [SECONDS] (the installer's helper, run from its own
// Binary table): waits until no process runs or holds PATH, that is until
// it opens for writing sharing nothing, or is gone; at most SECONDS
// (default 60). The installer runs it after stopping the service: the
// service manager reports the service stopped just before its process
// ends, and a running program's file can be neither removed nor replaced.
// Exit status 0 once released, 1 at the time limit, 2 for bad arguments.

#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || argc > 3) return 2;
  const long seconds = argc == 3 ? std::wcstol(argv[2], nullptr, 10) : 60;
  if (seconds <= 0) return 2;
  const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  for (;;) {
    HANDLE file = ::CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
      return 0;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
    if (::GetTickCount64() >= end) {
      std::fwprintf(stderr, L"wait-released: %ls still in use after %ld s (error %lu)\n",
                    argv[1], seconds, error);
      return 1;
    }
    ::Sleep(100);
  }
}
