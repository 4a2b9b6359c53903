#ifndef ZEMB_TESTING_SPAWN_OPTIONS_H_
#define ZEMB_TESTING_SPAWN_OPTIONS_H_

// How a test starts a program of the build (header-only, tests only).

#include <string>
#include <utility>
#include <vector>

namespace zemb::testing {

// Where a program starts and what it finds in its environment.
struct SpawnOptions {
  std::string cwd;                                       // empty: the test's own
  std::vector<std::string> unset;                        // variables taken out of the environment
  std::vector<std::pair<std::string, std::string>> set;  // added or replaced
};

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_SPAWN_OPTIONS_H_
