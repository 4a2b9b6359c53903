// Feeds every file of the given corpus directories (or single files) to the
// fuzz target it is linked with, in name order. Exit 0 when all ran; a broken
// invariant aborts. Fails when there is no input at all, so that a missing
// corpus is noticed.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "testing/fuzz/fuzz_support.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> Inputs(const fs::path& where) {
  std::vector<fs::path> inputs;
  if (fs::is_directory(where)) {
    for (const auto& entry : fs::directory_iterator(where)) {
      if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
  } else if (fs::is_regular_file(where)) {
    inputs.push_back(where);
  }
  return inputs;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 0;
  for (int a = 1; a < argc; ++a) {
    for (const fs::path& path : Inputs(argv[a])) {
      std::ifstream in(path, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
      // An area of exactly the input's size, so that a read past its end is
      // seen by the address sanitizer.
      const size_t size = bytes.size();
      auto data = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
      std::copy(bytes.begin(), bytes.end(), data.get());
      std::fprintf(stderr, "%s\n", path.c_str());
      LLVMFuzzerTestOneInput(data.get(), size);
      ++count;
    }
  }
  std::printf("%zu inputs replayed\n", count);
  return count == 0 ? 1 : 0;
}
