// Reloads that are refused or read a file being written: portable, real
// files in a temporary directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_support.h"
#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/metrics_file.h"
#include "zemb/core/server_config.h"
#include "zemb/core/system_events.h"
#include "zemb/platform/files.h"

namespace zemb {
namespace {

// Every host is 10.0.0.9.
int AnyHost(const std::string&, uint32_t& address) {
  address = 0x0900000A;
  return 0;
}

class SettingsReloadTest : public ::testing::Test {
 protected:
  void SetUp() override { SetHostResolverForTesting(AnyHost); }
  void TearDown() override {
    SetHostResolverForTesting(nullptr);
    SetSettingsReadHookForTesting(nullptr);
    SetLogDirectory("");
    SetMetricsFile("");
  }

  // A last-write time `step` seconds after the test's start: each edit a
  // change, however coarse the file system's clock.
  void SetMtime(int step) {
    std::filesystem::last_write_time(path_, start_ + std::chrono::seconds(step));
  }
  // An exchange directory as the settings hold it.
  std::string Dir(const std::string& name) { return dir_ / name + platform::kPathSeparator; }

  const std::filesystem::file_time_type start_ = std::filesystem::file_time_type::clock::now();
  testing::TempDir dir_;
  std::string path_ = dir_ / "zemb.ini";
};

// Settings that run, with the check on every look (TOutIni=0) and the log
// in log/; `output` names the output directory under the test's directory.
std::string Running(const testing::TempDir& dir, const std::string& output) {
  return "[Tempos]\nTOutIni=0\n[Diretorios]\nEntrada=" + (dir / "in") +
         "\nSaida=" + (dir / output) + "\nErrlog=" + (dir / "log") +
         "\n[End0]\nurl=127.0.0.1\nPort=6000\n[PEstab]\npar0=/etc/estab0\n";
}

// Every line of the daily log files in `dir`.
std::vector<std::string> LogLines(const std::string& dir) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::istringstream text(testing::ReadFile(entry.path().string()));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
  }
  return lines;
}

// A file the server would stop on, or with a value out of range, keeps the
// settings in force, log directory included, and says why once per change:
// one line in the daily log, one on standard error, one event for the
// system's event log. A good edit afterwards is put in force.
TEST_F(SettingsReloadTest, ARefusedReloadKeepsTheSettingsInForceAndSaysWhyOnce) {
  for (const char* sub : {"in", "out", "out2", "log", "log2"}) {
    std::filesystem::create_directory(dir_ / sub);
  }
  const std::string good = Running(dir_, "out");
  testing::WriteFile(path_, good);
  SetMtime(0);
  ServerConfig config(path_);
  ASSERT_TRUE(ReloadIfChanged(config));
  const std::shared_ptr<const Settings> in_force = config.Current();
  ASSERT_EQ(LogDirectory(), dir_ / "log");
  std::vector<std::pair<SystemEvent, std::vector<std::string>>> events;
  AttachSystemEventSink([&events](SystemEvent event, const std::vector<std::string>& texts) {
    events.emplace_back(event, texts);
  });

  const std::string elsewhere = "Errlog=" + (dir_ / "log2") + "\nSaida=" + (dir_ / "out2") + "\n";
  struct Case {
    const char* name;
    std::string text;
    std::string reason;  // after "<path>: "
  };
  const std::vector<Case> cases = {
      {"empty", "",
       "no host address: no url, url1, url2 or url3 of 2 or more characters in [End0] to [End2]; "
       "no establishment file: no path of 4 or more characters in [PEstab] or [par0] to [par2]"},
      {"cut in half", good.substr(0, good.find("[PEstab]") + 10),
       "no establishment file: no path of 4 or more characters"},
      {"no url", "[Diretorios]\n" + elsewhere + "[End1]\nurl=x\n[PEstab]\npar0=/etc/estab0\n",
       "no host address"},
      {"no Par", "[Diretorios]\n" + elsewhere + "[End0]\nurl=127.0.0.1\n", "no establishment file"},
      {"port out of range", good + "[End1]\nurl=10.0.0.1\nPort=70000\n",
       "[End1] Port = \"70000\" is not a TCP port (1 to 65535)"},
      {"negative check period", "[Tempos]\nTOutIni=-1\n" + good.substr(good.find("[Diretorios]")),
       "[Tempos] TOutIni = \"-1\" is out of range (0 to 86400 seconds)"},
      {"input directory missing",
       "[Diretorios]\nEntrada=" + (dir_ / "nowhere") + "\n" + good.substr(good.find("Saida")),
       "[Diretorios] Entrada = \"" + (dir_ / "nowhere") + "\": the directory does not exist"},
      {"metrics file in a missing directory",
       good + "[Metricas]\nArquivo=" +
           (dir_ / "nowhere" + std::string(1, platform::kPathSeparator) + "zemb.prom") + "\n",
       "[Metricas] Arquivo = \"" +
           (dir_ / "nowhere" + std::string(1, platform::kPathSeparator) + "zemb.prom") +
           "\": the directory " + (dir_ / "nowhere") + " does not exist"},
      {"metrics file that is a directory", good + "[Metricas]\nArquivo=" + (dir_ / "out") + "\n",
       "[Metricas] Arquivo = \"" + (dir_ / "out") + "\": a directory, not a file"},
      {"metrics file ending with a separator",
       good + "[Metricas]\nArquivo=" + Dir("metrics") + "\n",
       "[Metricas] Arquivo = \"" + Dir("metrics") + "\": names a directory, not a file"},
  };
  int stamp = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logged = LogLines(dir_ / "log").size();
    events.clear();
    testing::WriteFile(path_, c.text);
    SetMtime(++stamp);
    ::testing::internal::CaptureStderr();
    for (int look = 0; look < 3; ++look) EXPECT_TRUE(ReloadIfChanged(config));
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(config.Current(), in_force);
    EXPECT_EQ(LogDirectory(), dir_ / "log");
    const std::vector<std::string> lines = LogLines(dir_ / "log");
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_NE(lines.back().find("*** " + path_ + ": " + c.reason), std::string::npos)
        << lines.back();
    const std::string kept =
        "; mantidas as configura\xE7\xF5"
        "es em uso\r";
    EXPECT_EQ(lines.back().substr(lines.back().size() - kept.size()), kept);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(said.rfind("zemb: " + path_ + ": " + c.reason, 0), 0u) << said;
    EXPECT_NE(said.find("; mantidas as configura\xC3\xA7\xC3\xB5"
                        "es em uso\n"),
              std::string::npos)
        << said;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, SystemEvent::kSettingsRefused);
    ASSERT_EQ(events[0].second.size(), 1u);
    EXPECT_EQ(events[0].second[0].rfind(path_ + ": " + c.reason, 0), 0u) << events[0].second[0];
    EXPECT_EQ(events[0].second[0].substr(events[0].second[0].size() - kept.size() + 1),
              kept.substr(0, kept.size() - 1));
  }
  DetachSystemEventSink();

  testing::WriteFile(path_, Running(dir_, "out2"));
  SetMtime(++stamp);
  EXPECT_TRUE(ReloadIfChanged(config));
  EXPECT_EQ(config.OutputDir(), Dir("out2"));
  // The settings a request was claimed under are still whole.
  EXPECT_EQ(in_force->output_dir, Dir("out"));
}

// The metrics file of the settings in force is the one written: named by a
// load, changed by a reload, none once the key is gone, kept while a reload
// is refused.
TEST_F(SettingsReloadTest, TheMetricsFileFollowsTheSettingsInForce) {
  for (const char* sub : {"in", "out", "log", "metrics"}) {
    std::filesystem::create_directory(dir_ / sub);
  }
  const std::string good = Running(dir_, "out");
  const std::string first =
      dir_ / ("metrics" + std::string(1, platform::kPathSeparator) + "zemb.prom");
  const std::string second =
      dir_ / ("metrics" + std::string(1, platform::kPathSeparator) + "other.prom");
  ServerConfig config(path_);
  struct Step {
    std::string text;
    std::string in_force;
  };
  const Step steps[] = {
      {good + "[Metricas]\nArquivo=" + first + "\n", first},
      {good + "[Metricas]\nArquivo=" + second + "\n", second},
      {good + "[Metricas]\nArquivo=" + (dir_ / "out") + "\n", second},  // refused
      {good + "[Metricas]\nArquivo=\n", ""},
      {good + "[Metricas]\nArquivo=" + first + "\n", first},
      {good, ""},
  };
  int stamp = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    testing::WriteFile(path_, step.text);
    SetMtime(++stamp);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(ReloadIfChanged(config));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(MetricsFile(), step.in_force);
  }
}

// A look that finds the file written while it reads it takes nothing from
// it and says nothing; the next look reads it again. At start the read is
// tried again at once.
TEST_F(SettingsReloadTest, AFileChangedWhileReadIsReadAgain) {
  for (const char* sub : {"in", "out", "out2", "log"})
    std::filesystem::create_directory(dir_ / sub);
  static std::string rest;  // written by the hook, once
  static std::string file;
  SetSettingsReadHookForTesting([](const std::string& path) {
    if (rest.empty() || path != file) return;
    std::FILE* f = std::fopen(path.c_str(), "ab");
    std::fwrite(rest.data(), 1, rest.size(), f);
    std::fclose(f);
    rest.clear();
  });
  file = path_;

  const std::string first = Running(dir_, "out");
  const size_t cut = first.find("[PEstab]");
  testing::WriteFile(path_, first.substr(0, cut));
  rest = first.substr(cut);
  ServerConfig config(path_);
  EXPECT_TRUE(ReloadIfChanged(config));
  EXPECT_TRUE(rest.empty());
  EXPECT_EQ(config.OutputDir(), Dir("out"));

  const std::string second = Running(dir_, "out2");
  testing::WriteFile(path_, second.substr(0, cut));
  rest = second.substr(cut);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(ReloadIfChanged(config));
  EXPECT_EQ(config.OutputDir(), Dir("out"));
  EXPECT_TRUE(ReloadIfChanged(config));
  EXPECT_EQ(config.OutputDir(), Dir("out2"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(LogLines(dir_ / "log"), std::vector<std::string>{});
}

// At start there are no settings to keep: a value out of range stops the
// server after saying why; a missing directory is said and taken (requests
// wait for it).
TEST_F(SettingsReloadTest, AtStartAValueOutOfRangeStopsTheServerAndAMissingDirectoryIsTaken) {
  for (const char* sub : {"in", "out", "log"}) std::filesystem::create_directory(dir_ / sub);
  const std::string good = Running(dir_, "out");
  struct Case {
    const char* name;
    std::string text;
    std::string said;  // after "zemb: <path>: "
    bool stops;
  };
  const Case cases[] = {
      {"port", good + "[End2]\nurl=10.0.0.1\nPort=70000\n",
       "[End2] Port = \"70000\" is not a TCP port (1 to 65535)", true},
      {"check period", "[Tempos]\nTOutIni=-1\n" + good.substr(good.find("[Diretorios]")),
       "[Tempos] TOutIni = \"-1\" is out of range (0 to 86400 seconds)", true},
      {"output directory",
       good.substr(0, good.find("Saida=")) + "Saida=" + (dir_ / "later") +
           good.substr(good.find("\nErrlog")),
       "[Diretorios] Saida = \"" + (dir_ / "later") + "\": the directory does not exist", false},
      // Monitoring never stops the server: its metrics file is written
      // once the directory is there.
      {"metrics directory",
       good + "[Metricas]\nArquivo=" +
           (dir_ / "later" + std::string(1, platform::kPathSeparator) + "zemb.prom") + "\n",
       "[Metricas] Arquivo = \"" +
           (dir_ / "later" + std::string(1, platform::kPathSeparator) + "zemb.prom") +
           "\": the directory " + (dir_ / "later") + " does not exist",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::WriteFile(path_, c.text);
    ServerConfig config(path_);
    ::testing::internal::CaptureStderr();
    std::string stopped;
    try {
      ReloadIfChanged(config);
    } catch (const Err& e) {
      stopped = e.what();
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "zemb: " + path_ + ": " + c.said + "\n");
    EXPECT_EQ(stopped, c.stops ? "\n*** Configura\xE7\xE3o inv\xE1lida!!!" : "");
    EXPECT_EQ(config.Current() == nullptr, c.stops);
    // The reason reaches the daily log of the file's Errlog.
    const std::vector<std::string> lines = LogLines(dir_ / "log");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("*** " + path_ + ": " + c.said + "\r"), std::string::npos)
        << lines.back();
  }
}

}  // namespace
}  // namespace zemb
