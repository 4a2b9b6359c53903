#ifndef ZEMB_TESTING_FUZZ_FUZZ_SUPPORT_H_
#define ZEMB_TESTING_FUZZ_FUZZ_SUPPORT_H_

// Shared by every fuzz target: the invariant check, a scratch directory and
// the answer-file checks. Each target defines LLVMFuzzerTestOneInput; it is
// linked either with libFuzzer (scripts/fuzz) or with replay_main.cpp (the
// corpus replay in the test suite).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zemb/platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace zemb::fuzz {

// Prints where and what, then aborts: libFuzzer keeps the input, the replay
// fails.
[[noreturn]] void Fail(const char* file, int line, const char* what, std::string_view detail);

#define FUZZ_CHECK(condition, detail)                                               \
  do {                                                                              \
    if (!(condition)) ::zemb::fuzz::Fail(__FILE__, __LINE__, #condition, (detail)); \
  } while (0)

// A directory of this process under /tmp, removed at exit.
const std::string& ScratchDir();

// The bytes as a read-only stream (the bytes must outlive it).
platform::UniqueFile StreamOf(const std::string& bytes);

void WriteWholeFile(const std::string& path, std::string_view bytes);
// Removes every file in ScratchDir() (not the directory).
void ClearScratchDir();

// The lines of an answer file (status or response) without their CR LF.
// Checks that the file is a sequence of "FFF-OOO = value" CR LF lines whose
// values hold no CR, LF or NUL, ending with "999-999 = ".
std::vector<std::string> CheckAnswerFile(const std::string& path);

}  // namespace zemb::fuzz

#endif  // ZEMB_TESTING_FUZZ_FUZZ_SUPPORT_H_
