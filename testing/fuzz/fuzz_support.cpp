#include "testing/fuzz/fuzz_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zemb::fuzz {
namespace {

std::string MakeScratchDir() {
  char pattern[] = "/tmp/zemb-fuzz-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (made == nullptr) Fail(__FILE__, __LINE__, "mkdtemp", "no scratch directory");
  return made;
}

// Removes the directory with everything in it when the process ends.
struct ScratchDirOwner {
  std::string path;
  ~ScratchDirOwner() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

void Fail(const char* file, int line, const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s (%.*s)\n", file, line, what,
               static_cast<int>(detail.size()), detail.data());
  std::fflush(stderr);
  std::abort();
}

const std::string& ScratchDir() {
  static const ScratchDirOwner owner{MakeScratchDir()};
  return owner.path;
}

platform::UniqueFile StreamOf(const std::string& bytes) {
  // fmemopen reads the buffer as it is; a zero size gives an empty stream.
  return platform::UniqueFile(::fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r"));
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good(), path);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void ClearScratchDir() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(ScratchDir(), ignored)) {
    std::filesystem::remove(entry.path(), ignored);
  }
}

std::vector<std::string> CheckAnswerFile(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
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
