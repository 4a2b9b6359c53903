#ifndef ZEMB_TESTING_ZEMBD_FIXTURE_H_
#define ZEMB_TESTING_ZEMBD_FIXTURE_H_

// The real zembd of this build in a temporary working directory with in/,
// out/, log/, its own runtime directory run/ (so that its single-instance
// lock meets no other server) and an establishment file for every group
// (header-only, tests only).

#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/child_process.h"
#include "testing/establishment_fixture.h"
#include "testing/test_support.h"

namespace zemb::testing {

// Whether a wait status is a normal exit with `code`.
inline bool ExitedWith(const std::optional<int>& status, int code) {
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// How often `text` occurs in `haystack`.
inline size_t Occurrences(const std::string& haystack, const std::string& text) {
  size_t count = 0;
  for (size_t at = haystack.find(text); at != std::string::npos; at = haystack.find(text, at + 1)) {
    ++count;
  }
  return count;
}

// What ./zemb.ini says besides its fixed parts.
struct ZembdSettings {
  std::optional<std::string> in = std::nullopt;   // Entrada; none: in/ of the directory
  std::optional<std::string> out = std::nullopt;  // Saida; none: out/ of the directory
  int check_seconds = 10;                         // TOutIni
  int answer_seconds = 10;                        // TOutCnf
  bool sweep = false;                             // [Deleta] Log=1
};

class ZembdFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zembd_ = BinaryPath("zembd");
    ASSERT_FALSE(zembd_.empty()) << "zembd was not built";
    hostsim_ = BinaryPath("zemb-hostsim");
    ASSERT_FALSE(hostsim_.empty()) << "zemb-hostsim was not built";
    for (const char* sub : {"in", "out", "log", "run"}) {
      std::filesystem::create_directory(dir_ / sub);
    }
    ::chmod((dir_ / "run").c_str(), 0700);
    WriteFile(dir_ / "est.bin", EstablishmentBytes("12345678"));
  }

  // ./zemb.ini with every group on 127.0.0.1:`port`; `port` 0 leaves out
  // every url.
  void WriteSettings(int port, const ZembdSettings& settings = {}) {
    std::string ini =
        "[Tempos]\r\nTOutIni=" + std::to_string(settings.check_seconds) +
        "\r\nTOutCnf=" + std::to_string(settings.answer_seconds) +
        "\r\nTOutCnx=2\r\n[Diretorios]\r\nEntrada=" + settings.in.value_or(dir_ / "in") +
        "\r\nSaida=" + settings.out.value_or(dir_ / "out") + "\r\nErrlog=" + (dir_ / "log") +
        "\r\n";
    if (settings.sweep) ini += "[Deleta]\r\nLog=1\r\n";
    if (port != 0) {
      for (int g = 0; g < 3; ++g) {
        ini += "[End" + std::to_string(g) + "]\r\nurl=127.0.0.1\r\nPort=" + std::to_string(port) +
               "\r\n";
      }
    }
    ini += "[PEstab]\r\npar0=" + (dir_ / "est.bin") + "\r\npar1=" + (dir_ / "est.bin") +
           "\r\npar2=" + (dir_ / "est.bin") + "\r\n";
    WriteFile(dir_ / "zemb.ini", ini);
  }

  // zembd started in the directory, its output in `output_name`; `env` is
  // added to its environment; `wrapper` (a program and its arguments, such
  // as prlimit's) runs it.
  std::unique_ptr<ChildProcess> StartZembd(
      const std::string& output_name, std::vector<std::pair<std::string, std::string>> env = {},
      std::vector<std::string> wrapper = {}) {
    SpawnOptions options;
    options.cwd = dir_.path();
    // `env` first: of two settings of a name the first counts.
    options.set = std::move(env);
    options.set.emplace_back("XDG_RUNTIME_DIR", dir_ / "run");
    wrapper.push_back(zembd_);
    return std::make_unique<ChildProcess>(wrapper, dir_ / output_name, options);
  }

  // Card request <n> (transaction 31) put into `dir` as "<n>.ENV" at once.
  static void SendRequest(const std::string& dir, int n) {
    char number[16];
    std::snprintf(number, sizeof number, "%08d", n);
    const std::string name = dir + "/" + number;
    WriteFile(name + ".tmp", "000-000 = CRT\r\n001-000 = " + std::to_string(n) +
                                 "\r\n003-000 = 0015" + std::to_string(n) +
                                 "\r\n011-000 = 31\r\n"
                                 "098-000 = 4111111111111111=2712\r\n383-000 = 0\r\n"
                                 "999-999 = \r\n");
    std::filesystem::rename(name + ".tmp", name + ".ENV");
  }

  TempDir dir_;
  std::string zembd_;
  std::string hostsim_;
};

}  // namespace zemb::testing

#endif  // ZEMB_TESTING_ZEMBD_FIXTURE_H_
