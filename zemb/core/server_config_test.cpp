/*
 * Exercises ServerConfig through the free functions that drive it. LoadConfig parses the settings
 * file into a Settings object that Current() publishes and the accessors read. ReloadIfChanged
 * decides when to look at the file again, and RequestSettingsCheck forces the next look. The
 * fixture points every load at one file in a private temporary directory and swaps in
 * FakeResolver, so host lookups stay in the process and their failures land in window_. A load
 * that throws Err leaves the published settings as they were, and a Settings object a caller still
 * holds outlives any reload.
 */
#include "zemb/core/server_config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"

namespace zemb {
namespace {

// Resolves "pos-host" to 10.1.2.3; every other name fails with code -2.
int FakeResolver(const std::string& host, uint32_t& address) {
  // The -2 is passed on by the loader and shows up in the window as "gethostbyname Error = -2",
  // which several tests match.
  if (host != "pos-host") return -2;
  address = ::inet_addr("10.1.2.3");
  return 0;
}

// One host group (End0) and one establishment file (par0) is the least a load accepts; the
// missing-hosts test shows that dropping either makes LoadConfig throw.
const char kMinimal[] = "[End0]\nurl=127.0.0.1\n[PEstab]\npar0=/etc/estab0\n";

class ServerConfigTest : public ::testing::Test {
 protected:
  // Installed before any load so no test ever reaches the system resolver.
  void SetUp() override { SetHostResolverForTesting(FakeResolver); }
  void TearDown() override {
    // The resolver hook and the log directory are process-wide, so they are put back here;
    // otherwise one test's Errlog or resolver would be seen by the next.
    SetHostResolverForTesting(nullptr);
    SetLogDirectory("");
  }

  // Writes the settings file and loads it into a fresh config.
  ServerConfig& Load(const std::string& text) {
    testing::WriteFile(path_, text);
    // A new ServerConfig per call keeps state such as a switched-on sweep from carrying over
    // between cases.
    config_ = std::make_unique<ServerConfig>(path_);
    // config_ is assigned before this call, so after a throw a test can still inspect
    // config_->Current(), which stays null when nothing was ever accepted.
    LoadConfig(*config_);
    return *config_;
  }

  // Loads and returns the Err message, or "" when nothing was thrown.
  std::string LoadError(const std::string& text) {
    try {
      Load(text);
    } catch (const Err& e) {
      // Only Err is caught; any other exception escapes and fails the test.
      return e.what();
    }
    return "";
  }

  // Writes settings with the given check period and output directory (a
  // directory of the test's own, made here).
  void WriteTimed(int period, const std::string& output) {
    // The output directory is created first so the path given as Saida names a real directory.
    std::filesystem::create_directories(dir_ / output);
    // The file's size follows the length of `output`: "a" and "b" give files of equal size and
    // "cc" one byte longer, which the change-detection tests rely on.
    testing::WriteFile(path_, std::string(kMinimal) +
                                  "[Tempos]\nTOutIni=" + std::to_string(period) +
                                  "\n[Diretorios]\nSaida=" + (dir_ / output) + "\n");
  }
  // The form OutputDir() is expected to take: the path with one separator appended.
  std::string Out(const std::string& output) { return dir_ / output + "/"; }

  void SetMtime(time_t seconds, long nanoseconds) {
    // utimensat takes the access time first and the modification time second; only the
    // modification time gets the nanoseconds, so a test can move it by a single nanosecond.
    timespec times[2] = {{seconds, 0}, {seconds, nanoseconds}};
    // AT_FDCWD with flags 0 resolves path_ as an ordinary path and follows symlinks.
    ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);
  }

  testing::TempDir dir_;
  // Declared after dir_, so dir_ is constructed first and its path is available here.
  std::string path_ = dir_ / "zemb.ini";
  std::unique_ptr<ServerConfig> config_;
  // Collects the lines written to the window during the test, such as resolver failures.
  testing::WindowLines window_;
};

TEST_F(ServerConfigTest, NothingIsReadAtConstruction) {
  ServerConfig config(path_);
  // Construction only records the path; every accessor stays empty or zero until the first load.
  EXPECT_EQ(config.InputDir(), "");
  EXPECT_EQ(config.InputMask(), "");
  EXPECT_EQ(config.TOutIni(), 0u);
  EXPECT_EQ(config.NameWidth(), 0);
}

TEST_F(ServerConfigTest, DefaultsWithoutTemposAndDiretorios) {
  ServerConfig& config = Load(kMinimal);
  EXPECT_EQ(config.InputDir(), "./");
  EXPECT_EQ(config.OutputDir(), "./");
  EXPECT_EQ(config.InputMask(), "./*.ENV");
  EXPECT_EQ(config.SweepMask(), "");
  EXPECT_EQ(config.NameWidth(), 8);
  // TOutIni is given in seconds and reported in milliseconds: the default 10 becomes 10000, and
  // TOutIni=2 below becomes 2000.
  EXPECT_EQ(config.TOutIni(), 10000u);
  EXPECT_EQ(config.TOutCnf(), 30);
  EXPECT_EQ(config.TOutCnx(), 3);
  // Without an Errlog key the log directory stays empty; without [Deleta] Log=1 there is no sweep
  // mask.
  EXPECT_EQ(LogDirectory(), "");
}

TEST_F(ServerConfigTest, DirectoriesGetASeparatorAppendedAlways) {
  for (const char* sub : {"in", "out", "log"}) std::filesystem::create_directory(dir_ / sub);
  const std::string pos = dir_.path();
  ServerConfig& config = Load(std::string(kMinimal) + "[Diretorios]\nEntrada=" + pos +
                              "/in\nSaida=" + pos + "/out/\nErrlog=" + pos +
                              "/log\n"
                              "[Tempos]\nTOutIni=2\nTOutCnf=7\nTOutCnx=1\n[Deleta]\nLog=1\n");
  EXPECT_EQ(config.InputDir(), pos + "/in/");
  EXPECT_EQ(config.InputMask(), pos + "/in/*.ENV");
  // A separator is appended even when one is already there, so "out/" becomes "out//".
  EXPECT_EQ(config.OutputDir(), pos + "/out//");
  // Log=1 turns on the sweep, whose mask is the input directory plus "*.log".
  EXPECT_EQ(config.SweepMask(), pos + "/in/*.log");
  // Errlog is passed to the log directory as written, with no separator appended.
  EXPECT_EQ(LogDirectory(), pos + "/log");
  EXPECT_EQ(config.TOutIni(), 2000u);
  EXPECT_EQ(config.TOutCnf(), 7);
  EXPECT_EQ(config.TOutCnx(), 1);
}

TEST_F(ServerConfigTest, EmptyDirectoryValuesMeanTheWorkingDirectory) {
  // The three cases are empty values, a blank value next to a quoted empty one, and a [Diretorios]
  // section with no keys at all; each falls back to "./".
  const char* cases[] = {"Entrada=\nSaida=\n", "Entrada=  \nSaida=\"\"\n", ""};
  for (const char* keys : cases) {
    ServerConfig& config =
        Load(std::string(kMinimal) + "[Diretorios]\n" + keys + "[Deleta]\nLog=1\n");
    EXPECT_EQ(config.InputDir(), "./") << keys;
    EXPECT_EQ(config.InputMask(), "./*.ENV") << keys;
    EXPECT_EQ(config.SweepMask(), "./*.log") << keys;
    EXPECT_EQ(config.OutputDir(), "./") << keys;
  }
}

TEST_F(ServerConfigTest, NameWidthIsHeldBetween8And16) {
  // Values below 8, negative or non-numeric become 8; values above 16 become 16; values in between
  // are kept.
  const std::pair<const char*, int> cases[] = {{"5", 8},   {"8", 8},   {"12", 12}, {"16", 16},
                                               {"20", 16}, {"abc", 8}, {"-3", 8}};
  for (const auto& [value, width] : cases) {
    ServerConfig& config = Load(std::string(kMinimal) + "[Diretorios]\nTamNomeArq=" + value + "\n");
    EXPECT_EQ(config.NameWidth(), width) << value;
  }
}

TEST_F(ServerConfigTest, MaxInFlightIsHeldBetween1And65536) {
  // An absent key gives 256; 0, negative and non-numeric values become 1, and anything above 65536
  // is cut down to 65536.
  EXPECT_EQ(Load(kMinimal).MaxInFlight(), 256);
  const std::pair<const char*, int> cases[] = {{"1", 1},  {"12", 12},        {"0", 1},
                                               {"-5", 1}, {"100000", 65536}, {"abc", 1}};
  for (const auto& [value, bound] : cases) {
    ServerConfig& config = Load(std::string(kMinimal) + "[Limites]\nMaxPedidos=" + value + "\n");
    EXPECT_EQ(config.MaxInFlight(), bound) << value;
  }
}

TEST_F(ServerConfigTest, OutputReserveIsKilobytesFrom0) {
  // An absent key gives 16; negative and non-numeric values become 0, the lower bound.
  EXPECT_EQ(Load(kMinimal).Current()->output_reserve_kb, 16);
  const std::pair<const char*, int> cases[] = {{"0", 0}, {"1024", 1024}, {"-5", 0}, {"abc", 0}};
  for (const auto& [value, reserve] : cases) {
    ServerConfig& config = Load(std::string(kMinimal) + "[Limites]\nReservaSaida=" + value + "\n");
    EXPECT_EQ(config.Current()->output_reserve_kb, reserve) << value;
  }
}

TEST_F(ServerConfigTest, MissingHostsOrEstablishmentFilesStopTheServer) {
  // A one-character url ("x") and a three-character par value ("abc") count as missing, while "ab"
  // and "abcd" count as present; url3 under End2 and arq9 under a [par2] section, with no [PEstab]
  // at all, are also enough.
  const std::pair<std::string, std::string> cases[] = {
      {"", "\n*** Nenhuma 'url' especificada!!!"},
      {"[End0]\nurl=x\n[PEstab]\npar0=/etc/e0\n", "\n*** Nenhuma 'url' especificada!!!"},
      {"[End2]\nurl3=ab\n[PEstab]\npar0=/etc/e0\n", ""},
      {"[End0]\nurl=127.0.0.1\n", "\n*** Nenhum 'Par' especificado!!!"},
      {"[End0]\nurl=127.0.0.1\n[PEstab]\npar1=abc\n", "\n*** Nenhum 'Par' especificado!!!"},
      {"[End0]\nurl=127.0.0.1\n[PEstab]\npar1=abcd\n", ""},
      {"[End0]\nurl=127.0.0.1\n[par2]\narq9=/e/9\n", ""},
  };
  // An empty expected message means the load was accepted.
  for (const auto& [text, message] : cases) EXPECT_EQ(LoadError(text), message) << text;
}

// Applied whole or not at all: a refused load leaves nothing of itself,
// not even its log directory.
TEST_F(ServerConfigTest, ARefusedLoadLeavesTheSettingsInForce) {
  std::filesystem::create_directory(dir_ / "new");
  const std::string new_dirs =
      "[Diretorios]\nEntrada=" + (dir_ / "new") + "\nErrlog=" + (dir_ / "new") + "\n";
  // Refused on the missing url, although Entrada and Errlog in the same text were valid.
  EXPECT_EQ(LoadError(new_dirs), "\n*** Nenhuma 'url' especificada!!!");
  // Nothing was ever accepted, so no Settings object is published.
  EXPECT_EQ(config_->Current(), nullptr);

  ServerConfig& config = Load(kMinimal);
  // Port 70000 lies outside the 16-bit port range, so the whole text is refused, including its new
  // Entrada and Errlog.
  testing::WriteFile(path_, new_dirs + "[End0]\nurl=127.0.0.1\nPort=70000\n[PEstab]\npar0=/e/0\n");
  try {
    LoadConfig(config);
    ADD_FAILURE() << "no Err";
  } catch (const Err& e) {
    // A different message from the missing-url case: here the value checks fail, not the presence
    // checks.
    EXPECT_STREQ(e.what(), "\n*** Configura\xE7\xE3o inv\xE1lida!!!");
  }
  // Input directory and log directory still hold the earlier accepted load's values, so nothing of
  // the refused text was applied.
  EXPECT_EQ(config.InputDir(), "./");
  EXPECT_EQ(LogDirectory(), "");
}

TEST_F(ServerConfigTest, AddressGroupsResolveAndKeepKeyOrder) {
  const auto settings =
      Load(
          "[End1]\nurl=10.0.0.1\nurl1=pos-host\nurl2=unknown-host\nurl3=10.0.0.4\nPort=4000\n"
          "[End2]\nurl=z\n[PEstab]\npar0=/e/0\n")
          .Current();
  {
    AddressGroup& group = settings->Addresses(1);
    AddressGroup::Entry entries[3];
    int port = 0;
    // Three entries, not four: the entry whose host failed to resolve is not kept.
    ASSERT_EQ(group.Count(), 3);
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(group.Get(k, entries[k], port));
    EXPECT_EQ(entries[0].host_text, "10.0.0.1");
    EXPECT_EQ(entries[1].host_text, "pos-host");
    EXPECT_EQ(entries[2].host_text, "10.0.0.4");
    EXPECT_EQ(entries[1].address, ::inet_addr("10.1.2.3"));
    EXPECT_EQ(entries[2].address, ::inet_addr("10.0.0.4"));
    // Port applies to the whole group and is returned by each Get.
    EXPECT_EQ(port, 4000);
    // A new group starts at its first address.
    EXPECT_EQ(group.Current(), 0);
  }
  // End0 is absent, and End2 holds only a one-character url, so both groups are empty.
  EXPECT_EQ(settings->Addresses(0).Count(), 0);
  EXPECT_EQ(settings->Addresses(2).Count(), 0);
  // A single failure line: neither the dotted addresses nor "z" was passed to the resolver,
  // otherwise FakeResolver would have logged more.
  EXPECT_EQ(window_.lines(), std::vector<std::string>{"gethostbyname Error = -2"});
}

TEST_F(ServerConfigTest, UnresolvableHostStillCountsAsFound) {
  ServerConfig& config = Load("[End0]\nurl=unknown-host\n[PEstab]\npar0=/e/0\n");
  // The load is accepted because a url key was present, even though its group ends up empty.
  EXPECT_EQ(config.Current()->Addresses(0).Count(), 0);
  EXPECT_EQ(window_.lines(), std::vector<std::string>{"gethostbyname Error = -2"});
}

// A reload makes new groups (their first address first again); the
// settings a request was claimed under keep theirs.
TEST_F(ServerConfigTest, ReloadMakesNewGroupsAndKeepsTheOldOnes) {
  ServerConfig& config = Load("[End0]\nurl=10.0.0.1\nurl1=10.0.0.2\n[PEstab]\npar0=/e/0\n");
  // Holding the shared_ptr keeps these settings alive after the reload replaces them.
  const std::shared_ptr<const Settings> claimed_under = config.Current();
  // SetCurrent is callable through a const Settings, so a group's position can change after
  // publication.
  claimed_under->Addresses(0).SetCurrent(1);
  testing::WriteFile(path_, "[End0]\nurl=10.0.0.3\n[PEstab]\npar0=/e/0\n");
  LoadConfig(config);
  // The reload built a new group that starts at address 0 again and holds only the one new url.
  EXPECT_EQ(config.Current()->Addresses(0).Current(), 0);
  EXPECT_EQ(config.Current()->Addresses(0).Count(), 1);
  // The old group keeps its moved position and both of its addresses.
  EXPECT_EQ(claimed_under->Addresses(0).Current(), 1);
  EXPECT_EQ(claimed_under->Addresses(0).Count(), 2);
}

TEST_F(ServerConfigTest, ParamFilePaths) {
  const auto config = Load(
                          "[End0]\nurl=10.0.0.1\n[PEstab]\npar0=/pestab/0\npar1=/pestab/1\n"
                          "[par0]\narq0=/arq/0\narq3=/arq/3\narq4=abc\n")
                          .Current();
  EXPECT_EQ(config->ParamFilePath(0, 0), "/arq/0");  // arq0 takes par0's place
  EXPECT_EQ(config->ParamFilePath(0, 3), "/arq/3");
  // There is no [par1] section, so index 0 of group 1 falls back to par1 under [PEstab].
  EXPECT_EQ(config->ParamFilePath(1, 0), "/pestab/1");
  // (0,4) names arq4, whose value "abc" is too short to count; (2,0) names a group with neither a
  // parN key nor a section; (1,9) names an index with no arq key.
  const std::pair<int, int> absent[] = {{0, 4}, {2, 0}, {1, 9}};
  for (const auto& [group, index] : absent) {
    try {
      config->ParamFilePath(group, index);
      ADD_FAILURE() << group << "," << index;
    } catch (const Erro& e) {
      char expected[64];
      // The expected message is built from the same group and index, so each case checks its own
      // numbers.
      std::snprintf(expected, sizeof expected, "*ZEMB* Faltando 'Par%d', 'arq%d'", group, index);
      EXPECT_STREQ(e.what(), expected);
    }
  }
}

TEST_F(ServerConfigTest, SweepStaysOnOnceSwitchedOn) {
  ServerConfig& config = Load(std::string(kMinimal) + "[Deleta]\nLog=1\n");
  EXPECT_EQ(config.SweepMask(), "./*.log");
  // Log=0 on a reload does not turn the sweep off again; the mask from the earlier load stays.
  testing::WriteFile(path_, std::string(kMinimal) + "[Deleta]\nLog=0\n");
  LoadConfig(config);
  EXPECT_EQ(config.SweepMask(), "./*.log");
}

TEST_F(ServerConfigTest, ReloadOnTouchNotOnSameTimeEdit) {
  // A period of 0 makes every call look at the file.
  WriteTimed(0, "a");
  SetMtime(1700000000, 100);
  ServerConfig config(path_);
  EXPECT_TRUE(ReloadIfChanged(config));  // the first call always loads
  EXPECT_EQ(config.OutputDir(), Out("a"));

  // Edited (same size), time put back: not seen.
  WriteTimed(0, "b");
  SetMtime(1700000000, 100);
  EXPECT_TRUE(ReloadIfChanged(config));  // TOutIni=0: every pass looks, none pauses
  // Still the old directory: the content changed but the check saw nothing.
  EXPECT_EQ(config.OutputDir(), Out("a"));

  // Touched (one nanosecond later), same content: reloaded.
  SetMtime(1700000000, 101);
  EXPECT_TRUE(ReloadIfChanged(config));
  EXPECT_EQ(config.OutputDir(), Out("b"));

  // Edited to another size, time put back: seen.
  WriteTimed(0, "cc");
  SetMtime(1700000000, 101);
  EXPECT_TRUE(ReloadIfChanged(config));
  EXPECT_EQ(config.OutputDir(), Out("cc"));
}

TEST_F(ServerConfigTest, NoCheckIsDueBeforeThePeriod) {
  // 3600 seconds between looks.
  testing::WriteFile(path_, std::string(kMinimal) + "[Tempos]\nTOutIni=3600\n");
  ServerConfig config(path_);
  // The first call loads at once, whatever the period.
  EXPECT_TRUE(ReloadIfChanged(config));
  EXPECT_FALSE(ReloadIfChanged(config));  // no look at the file
}

TEST_F(ServerConfigTest, ARequestedCheckReloadsAtOnceEvenWithTheSameTime) {
  // A period of an hour, with a file whose edits below keep the same size and time.
  WriteTimed(3600, "a");
  SetMtime(1700000000, 100);
  ServerConfig config(path_);
  EXPECT_TRUE(ReloadIfChanged(config));
  WriteTimed(3600, "b");
  SetMtime(1700000000, 100);
  EXPECT_FALSE(ReloadIfChanged(config));  // an hour to the next look
  EXPECT_EQ(config.OutputDir(), Out("a"));

  RequestSettingsCheck();  // the operator's reload (SIGHUP)
  // The requested check reloads although neither size nor time changed.
  EXPECT_TRUE(ReloadIfChanged(config));
  EXPECT_EQ(config.OutputDir(), Out("b"));
  // The request is used up by the reload before, and the hour has not passed.
  EXPECT_FALSE(ReloadIfChanged(config));  // one request, one reload
}

TEST_F(ServerConfigTest, UnreadableFileKeepsLoadedSettingsButStopsAtFirstCheck) {
  // A file that never existed.
  ServerConfig missing(dir_ / "absent.ini");
  try {
    ReloadIfChanged(missing);
    ADD_FAILURE() << "no Err";
  } catch (const Err& e) {
    // An unreadable file at the first check is refused with the same message as a file without
    // hosts.
    EXPECT_STREQ(e.what(), "\n*** Nenhuma 'url' especificada!!!");
  }

  WriteTimed(0, "kept");
  ServerConfig config(path_);
  ReloadIfChanged(config);
  // Once settings are loaded, the file disappearing is not an error.
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  EXPECT_NO_THROW(ReloadIfChanged(config));
  // The settings from the last good load stay in force.
  EXPECT_EQ(config.OutputDir(), Out("kept"));
}

// A FIFO in place of the settings file, with no writer: any blocking open
// would hang the server for good. The check must pass it by and find the real
// file again once it is back.
TEST_F(ServerConfigTest, AFifoInPlaceOfTheSettingsNeverBlocks) {
  WriteTimed(0, "kept");
  SetMtime(1700000000, 100);
  ServerConfig config(path_);
  ReloadIfChanged(config);

  ASSERT_EQ(::unlink(path_.c_str()), 0);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0666), 0);
  // Atomic because the check thread writes it and the main thread polls it.
  std::atomic<bool> done{false};
  std::thread check([&] {
    for (int i = 0; i < 3; ++i) ReloadIfChanged(config);
    done = true;
  });
  // Bounds a broken run only: a blocked reader is let go by opening the
  // other end, and the test fails.
  bool returned = testing::WaitFor([&] { return done.load(); }, 30);
  if (!returned) {
    // Opening the write end releases a reader blocked in open; closing it at once gives that
    // reader end of file.
    int fd = ::open(path_.c_str(), O_WRONLY);
    ::close(fd);
  }
  // Joined only after a blocked reader has been released, so the join itself cannot hang.
  check.join();
  EXPECT_TRUE(returned) << "blocked on the FIFO";
  // The FIFO was never taken for the settings file, and the loaded settings stay.
  EXPECT_EQ(config.OutputDir(), Out("kept"));

  ASSERT_EQ(::unlink(path_.c_str()), 0);
  // "back" and "kept" have the same length, but the new file's modification time is no longer the
  // one set earlier, so the next check reloads.
  WriteTimed(0, "back");
  EXPECT_TRUE(ReloadIfChanged(config));
  EXPECT_EQ(config.OutputDir(), Out("back"));
}

TEST_F(ServerConfigTest, GarbageAndOverlongValuesGiveDefaults) {
  std::string text =
      "\x01\x02garbage\n[Tempos\nTOutCnf=zz\n[End0]\nurl=127.0.0.1\n[PEstab]\npar0=" +
      std::string(400, 'p') + "\n";
  ServerConfig& config = Load(text);
  // The overlong value is cut to 259 characters rather than refused.
  EXPECT_EQ(config.Current()->ParamFilePath(0, 0), std::string(259, 'p'));
  // TOutCnf=zz leaves the default of 30 in place.
  EXPECT_EQ(config.TOutCnf(), 30);
}

}  // namespace
}  // namespace zemb
