#ifndef ZEMB_TESTING_SPAWN_H_
#define ZEMB_TESTING_SPAWN_H_

// Starting a program of the build from a test (header-only, tests only).

#include <spawn.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testing/spawn_options.h"

extern char** environ;

namespace zemb::testing {

// Starts `args[0]` with `args`, this process's environment changed as
// `options` says, and its standard streams as `streams` arranges them; the
// child's pid, or -1 when it could not be started.
inline pid_t Spawn(std::vector<std::string> args, const SpawnOptions& options,
                   const std::function<void(posix_spawn_file_actions_t*)>& streams) {
  if (args.empty()) return -1;
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const std::string& u : options.unset) dropped = dropped || u == name;
    for (const auto& [n, v] : options.set) dropped = dropped || n == name;
    if (!dropped) environment.push_back(entry);
  }
  for (const auto& [name, value] : options.set) environment.push_back(name + "=" + value);

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  streams(&actions);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_SPAWN_H_
