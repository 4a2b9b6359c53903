#ifndef ZEMB_TESTING_FAULT_ENVIRONMENT_H_
#define ZEMB_TESTING_FAULT_ENVIRONMENT_H_

// The environment that preloads the fault library (testing/faults) into a
// program of the build: `faults` as ZEMB_FAULTS, in force while
// `switch_file` exists, each failed call logged to `log` (header-only,
// tests only; Linux).

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace zemb::testing {

inline std::vector<std::pair<std::string, std::string>> FaultEnvironment(
    const std::string& preload, const std::string& faults, const std::string& switch_file,
    const std::string& log) {
  // A library preloaded ahead of AddressSanitizer's runtime is ours.
  std::string asan = "verify_asan_link_order=0";
  if (const char* options = std::getenv("ASAN_OPTIONS")) asan = std::string(options) + ":" + asan;
  return {{"LD_PRELOAD", preload},
          {"ZEMB_FAULTS", faults},
          {"ZEMB_FAULT_SWITCH", switch_file},
          {"ZEMB_FAULT_LOG", log},
          {"ASAN_OPTIONS", asan}};
}

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_FAULT_ENVIRONMENT_H_
