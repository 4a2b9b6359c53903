// zemb-sample-requests DIR: writes one complete request per catalogue
// transaction into DIR, as a point of sale would ("FFF-OOO = value" lines
// ended by CR LF), named <n>.req with n from 1 in catalogue order, n also
// its field 001. For the end-to-end comparison of two builds
// (testing/windows/end_to_end.py); a test helper, not installed.

#include <cstdio>
#include <string>

#include "testing/sample_requests.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zemb-sample-requests DIR\n");
    return 2;
  }
  long long number = 0;
  for (const zemb::TransactionDef& row : zemb::TransactionCatalogue) {
    ++number;
    std::string text;
    for (const auto& [field, occurrence, value] :
         zemb::testing::CompleteRequestLines(row, 2, number, false)) {
      char key[16];
      std::snprintf(key, sizeof key, "%03d-%03d = ", field, occurrence);
      text += key + value + "\r\n";
    }
    const std::string path = std::string(argv[1]) + "/" + std::to_string(number) + ".req";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size() ||
        std::fclose(file) != 0) {
      std::fprintf(stderr, "zemb-sample-requests: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
