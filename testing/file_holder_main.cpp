// zemb-file-holder PATH (Windows tests only): opens PATH for writing as a
// point of sale still writing a request would (sharing reading and writing,
// not deletion), says "y" on standard output ("n" when it cannot), and holds
// the file until its standard input ends.

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HANDLE file = ::CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const char answer = file == INVALID_HANDLE_VALUE ? 'n' : 'y';
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), &answer, 1, &written, nullptr);
  char byte;
  DWORD got = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
  }
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return answer == 'y' ? 0 : 1;
}
