/*
 * Gives the fuzz targets one way to report a broken invariant, which prints and aborts, and one
 * scratch directory kept for the whole process. It also provides read streams over in-memory
 * bytes, whole-file writes and a checker for answer files. The targets write into ScratchDir() and
 * read their results back through CheckAnswerFile().
 */
#include "testing/fuzz/fuzz_support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "testing/test_support.h"

namespace zemb::fuzz {
namespace {

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Aborting lets the fuzzer record the input as a crash; %.*s prints the detail by its size, since
// a string_view need not end in NUL.
void Fail(const char* file, int line, const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s (%.*s)\n", file, line, what,
               static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

// The function-local static is made on the first call, so every input of a run shares the same
// directory.
const std::string& ScratchDir() {
  static const testing::TempDir dir;
  return dir.path();
}

// The stream reads straight from the string's buffer, so `bytes` must outlive the returned stream.
platform::UniqueFile StreamOf(const std::string& bytes) {
  // fmemopen reads the buffer as it is; a zero size gives an empty stream.
  return platform::UniqueFile(::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r"));
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good(), path);
}

void ClearScratchDir() {
  // Errors are ignored, so an entry that cannot be removed stays for the next input.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(ScratchDir(), ignored)) {
    std::filesystem::remove(entry.path(), ignored);
  }
}

// Each line must be "DDD-DDD = text" ending in CR LF, for example "001-000 = 00000042"; the last
// must be "999-999 = " and is included in the returned lines.
std::vector<std::string> CheckAnswerFile(const std::string& path) {
  const std::string bytes = testing::ReadFile(path);
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t end = bytes.find("\r\n", at);
    FUZZ_CHECK(end != std::string::npos, "a line without CR LF in " + path);
    std::string line = bytes.substr(at, end - at);
    FUZZ_CHECK(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos,
               "CR, LF or NUL inside a line of " + path + ": " + line);
    FUZZ_CHECK(line.size() >= 10 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) &&
                   line[3] == '-' && IsDigit(line[4]) && IsDigit(line[5]) && IsDigit(line[6]) &&
                   line.compare(7, 3, " = ") == 0,
               "not a field line in " + path + ": " + line);
    lines.push_back(std::move(line));
    at = end + 2;
  }
  FUZZ_CHECK(!lines.empty() && lines.back() == "999-999 = ", "no end line in " + path);
  return lines;
}

}  // namespace zemb::fuzz
