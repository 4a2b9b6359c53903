/*
 * Exercises the housekeeping operations on files in a fresh temporary directory per test. Each
 * test checks both what is left on disk and the exact log lines that the window_ capture
 * collected. Tests that need a file that cannot be deleted pin it, through the directory's
 * permissions or the immutable attribute, and skip when neither works; TearDown undoes every pin.
 * The sweep tests register paths with RequestsInFlight and hold InFlightRequest claims, and
 * releasing a claim makes its file fair game for the next sweep.
 */
#include "zemb/core/housekeeping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "zemb/core/errors.h"
#include "zemb/core/event_log.h"
#include "zemb/core/requests_in_flight.h"
#include "testing/test_support.h"
#include "testing/window_lines.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;

class HousekeepingTest : public ::testing::Test {
 protected:
  // Runs even after a skip or a failed expectation, so a directory left read-only or a file left
  // immutable does not outlive the test.
  void TearDown() override {
    for (const std::string& path : pinned_) SetPinned(path, false);
  }

  // Returns the full path, dir_ plus `name`; `name` may name a file in a subdirectory that already
  // exists, as "out/00001234.rsp".
  std::string Touch(const std::string& name, const std::string& content = "x") {
    std::string path = dir_ + name;
    testing::WriteFile(path, content);
    return path;
  }
  std::vector<std::string> Lines() const { return window_.lines(); }

  // Makes the file at `path` undeletable: its directory read-only for an
  // ordinary user, the immutable flag for root. False when neither works.
  bool Pin(const std::string& path) {
    pinned_.push_back(path);
    return SetPinned(path, true);
  }
  void Unpin(const std::string& path) { SetPinned(path, false); }

  testing::TempDir temp_;
  const std::string dir_ = temp_.path() + "/";
  testing::WindowLines window_;

 private:
  // Without root, deletion is blocked by taking write permission off the whole directory (0555),
  // so every file in dir_ is pinned at once; unpinning restores 0755. Root ignores those
  // permissions, so the file itself gets the immutable attribute instead. Returns false where the
  // filesystem or the process cannot set that attribute.
  bool SetPinned(const std::string& path, bool pinned) {
    if (::geteuid() != 0) return ::chmod(dir_.c_str(), pinned ? 0555 : 0755) == 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // Read, change, write back: only the immutable bit changes and the file's other attributes
    // stay.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = pinned ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  // Every path Pin was asked for, also when pinning failed; TearDown unpins each.
  std::vector<std::string> pinned_;
};

// `invalid` is both what CheckRequestName returns and whether the file is gone afterwards. The
// extension matches in any case, and the digit count must equal the width exactly: 8 digits fail
// at width 16, and 7 or 9 digits fail at 8. A minus sign counts as no digit.
TEST_F(HousekeepingTest, RequestNames) {
  struct Case {
    const char* name;
    int width;
    bool invalid;
  } cases[] = {
      {"00001234.ENV", 8, false}, {"00001234.eNv", 8, false},          {"0001234.ENV", 8, true},
      {"000012345.ENV", 8, true}, {"0000123A.ENV", 8, true},           {"00001234.ENVX", 8, true},
      {"00001234.EN", 8, true},   {"0000000000001234.env", 16, false}, {"00001234.ENV", 16, true},
      {"-0001234.ENV", 8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the expected log lines belong to this name alone.
    window_.Clear();
    std::string path = Touch(c.name);
    EXPECT_EQ(CheckRequestName(c.name, path, c.width), c.invalid);
    EXPECT_EQ(fs::exists(path), !c.invalid);
    if (c.invalid) {
      EXPECT_EQ(Lines(), (std::vector<std::string>{"*** Nome de Arquivo Invalido: \"" + path + "\"",
                                                   "*** Arquivo Deletado!"}));
    } else {
      EXPECT_TRUE(Lines().empty());
      // CheckRequestName leaves a valid file where it was; it is removed here so the directory
      // holds only the next case's file.
      fs::remove(path);
    }
  }
}

// When the invalid file survives deletion, Err carries the message below, and only the first of
// the two log lines appears.
TEST_F(HousekeepingTest, InvalidNameThatCannotBeDeletedStopsTheServer) {
  std::string path = Touch("1.ENV");
  if (!Pin(path)) GTEST_SKIP() << "cannot make a file undeletable here";
  try {
    CheckRequestName("1.ENV", path, 8);
    ADD_FAILURE() << "no Err";
  } catch (const Err& e) {
    EXPECT_STREQ(e.what(), "\n*** Nao foi poss\xEDvel deletar!");
  }
  Unpin(path);
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(Lines(), std::vector<std::string>{"*** Nome de Arquivo Invalido: \"" + path + "\""});
}

TEST_F(HousekeepingTest, ForceDeleteRemovesReadOnlyAndMissingFiles) {
  std::string path = Touch("a.rsp");
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_TRUE(ForceDelete(path));
  EXPECT_FALSE(fs::exists(path));
  // A file that is already missing, or one under a missing directory, counts as deleted.
  EXPECT_TRUE(ForceDelete(path));  // already gone
  EXPECT_TRUE(ForceDelete(dir_ + "no/such/file"));
}

TEST_F(HousekeepingTest, LinksAreDeletedAsThemselves) {
  // A read-only file outside, reached through links under the names the
  // housekeeping removes: only the links go.
  fs::create_directory(dir_ + "out");
  std::string outside = Touch("outside", "keep");
  ASSERT_EQ(::chmod(outside.c_str(), 0444), 0);
  const std::string links[] = {dir_ + "out/00001234.rsp", dir_ + "00000001.log",
                               dir_ + "00000002.sta"};
  for (const std::string& link : links) fs::create_symlink(outside, link);

  DeleteStaleResponse("00001234.ENV", dir_ + "out/");
  EXPECT_TRUE(ForceDelete(links[1]));
  std::string source = Touch("00000002.tmp", "new");
  // The source replaces the link itself, so the name now holds a regular file with "new", while
  // the outside file keeps "keep".
  EXPECT_TRUE(RenameOver(source, links[2], -1));
  for (const std::string& link : links) {
    EXPECT_FALSE(fs::is_symlink(link)) << link;
  }
  EXPECT_EQ(testing::ReadFile(links[2]), "new");
  struct stat st;
  // stat follows links, and so would a chmod aimed at a link: a mode still at 0444 shows that no
  // step made the outside file writable through one.
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(testing::ReadFile(outside), "keep");
}

// A link matching the mask: whatever the sweep does with the link, the outside file keeps its
// content and its 0444 mode.
TEST_F(HousekeepingTest, SweepLeavesLinksAndTheirTargetsAlone) {
  std::string outside = Touch("outside", "keep");
  ASSERT_EQ(::chmod(outside.c_str(), 0444), 0);
  fs::create_symlink(outside, dir_ + "00000001.log");
  SweepProcessed(dir_, dir_ + "*.log", 8);
  EXPECT_EQ(testing::ReadFile(outside), "keep");
  struct stat st;
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// A non-empty directory cannot be deleted: the call returns false and the directory's contents
// stay.
TEST_F(HousekeepingTest, ForceDeleteFailsOnADirectory) {
  fs::create_directory(dir_ + "sub");
  Touch("sub/inside");
  EXPECT_FALSE(ForceDelete(dir_ + "sub"));
  EXPECT_TRUE(fs::exists(dir_ + "sub/inside"));
}

// Only the response with the request's number and the "rsp" extension goes, read-only or not. The
// "sta" file with the same number stays, and neither call logs anything.
TEST_F(HousekeepingTest, DeleteStaleResponseRemovesReadOnlyResponseOnly) {
  fs::create_directory(dir_ + "out");
  std::string out = dir_ + "out/";
  std::string rsp = Touch("out/00001234.rsp");
  std::string sta = Touch("out/00001234.sta");
  ASSERT_EQ(::chmod(rsp.c_str(), 0444), 0);
  DeleteStaleResponse("00001234.ENV", out);
  EXPECT_FALSE(fs::exists(rsp));
  EXPECT_TRUE(fs::exists(sta));
  DeleteStaleResponse("00001234.ENV", out);  // nothing there: no harm
  EXPECT_TRUE(Lines().empty());
}

// A read-only target is replaced and the source is gone; success is one log line naming both.
TEST_F(HousekeepingTest, RenameOverReplacesReadOnlyTarget) {
  std::string source = Touch("00000001.tmp", "new");
  std::string target = Touch("00000001.sta", "old");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  EXPECT_TRUE(RenameOver(source, target, -1));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(testing::ReadFile(target), "new");
  EXPECT_EQ(Lines(), std::vector<std::string>{source + " renomeado como " + target});
}

// A missing source fails. blocked_index -1 logs the failure, while an index of 3 (a file already
// known to be blocked) keeps it quiet.
TEST_F(HousekeepingTest, RenameOverFailureIsLoggedUnlessBlocked) {
  std::string target = dir_ + "00000001.log";
  EXPECT_FALSE(RenameOver(dir_ + "missing.ENV", target, -1));
  EXPECT_EQ(Lines(), std::vector<std::string>{"*** Erro ao renomear para " + target});
  window_.Clear();
  EXPECT_FALSE(RenameOver(dir_ + "missing.ENV", target, 3));
  EXPECT_TRUE(Lines().empty());
}

// A non-empty directory under the target name can be neither replaced nor removed. The log shows
// the access error first, then the renaming error, and the source stays.
TEST_F(HousekeepingTest, RenameOverReportsATargetInTheWay) {
  std::string source = Touch("00000001.tmp");
  fs::create_directory(dir_ + "00000001.sta");
  Touch("00000001.sta/keep");
  std::string target = dir_ + "00000001.sta";
  EXPECT_FALSE(RenameOver(source, target, -1));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"*** Erro de acesso a " + target,
                                               "*** Erro ao renomear para " + target}));
  EXPECT_TRUE(fs::exists(source));
}

// Only names that match the mask and have exactly 8 digits before the dot go. The uppercase "LOG"
// matches "*.log", "123" is too short, "00000003x" has a letter, and the ".ENV" file falls outside
// the mask. Nothing is logged for deletions.
TEST_F(HousekeepingTest, SweepDeletesOnlyProcessedNames) {
  for (const char* name : {"00000001.log", "00000002.LOG", "123.log", "00000003x.log"}) Touch(name);
  Touch("00000004.ENV");
  SweepProcessed(dir_, dir_ + "*.log", 8);
  EXPECT_FALSE(fs::exists(dir_ + "00000001.log"));
  EXPECT_FALSE(fs::exists(dir_ + "00000002.LOG"));
  EXPECT_TRUE(fs::exists(dir_ + "123.log"));
  EXPECT_TRUE(fs::exists(dir_ + "00000003x.log"));
  EXPECT_TRUE(fs::exists(dir_ + "00000004.ENV"));
  EXPECT_TRUE(Lines().empty());
}

// An empty mask turns the sweep off.
TEST_F(HousekeepingTest, SweepOffKeepsProcessedFiles) {
  Touch("00000001.log");
  SweepProcessed(dir_, "", 8);
  EXPECT_TRUE(fs::exists(dir_ + "00000001.log"));
}

// A file that cannot be deleted stays and is reported once, with an access error.
TEST_F(HousekeepingTest, SweepReportsFilesItCannotDelete) {
  std::string pinned = Touch("00000002.log");
  if (!Pin(pinned)) GTEST_SKIP() << "cannot make a file undeletable here";
  SweepProcessed(dir_, dir_ + "*.log", 8);
  Unpin(pinned);
  EXPECT_TRUE(fs::exists(pinned));
  EXPECT_EQ(Lines(), std::vector<std::string>{"*** Erro de acesso a " + pinned});
}

// After a request its own processed file goes at once (unless claimed
// again meanwhile); the others wait for a listing, which runs at most once
// per period however many requests end.
TEST_F(HousekeepingTest, SweepAfterRequestListsTheDirectoryOncePerPeriod) {
  // The loop relies on all 20 calls ending within kSweepListingMs (60000 ms) of this first call.
  // No listing runs in that time, so "other" survives, while each own file is deleted directly.
  const std::string mask = dir_ + "*.log";
  // Whatever listing this or an earlier request made, a period starts now.
  SweepAfterRequest(dir_ + "00000099.log", dir_, mask, 8);
  const std::string other = Touch("00000050.log");
  const std::string again = Touch("00000060.log");
  // Add registers the path and Adopt takes that registration over, so the claim releases it when
  // it is destroyed at the end of the test.
  RequestsInFlight::Add(again);
  InFlightRequest claim = InFlightRequest::Adopt(again);
  for (int n = 1; n <= 20; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d.log", n);
    const std::string own = Touch(name);
    SweepAfterRequest(own, dir_, mask, 8);
    EXPECT_FALSE(fs::exists(own)) << own;
  }
  EXPECT_TRUE(fs::exists(other));
  // This is its own file but still in flight, so SweepAfterRequest leaves it.
  SweepAfterRequest(again, dir_, mask, 8);
  EXPECT_TRUE(fs::exists(again));
  // Names that are no processed request, or the sweep off: nothing goes.
  for (const char* name : {"123.log", "00000070.ENV"}) {
    SweepAfterRequest(Touch(name), dir_, mask, 8);
    EXPECT_TRUE(fs::exists(dir_ + name)) << name;
  }
  SweepAfterRequest(Touch("00000080.log"), dir_, "", 8);
  EXPECT_TRUE(fs::exists(dir_ + "00000080.log"));
  EXPECT_TRUE(Lines().empty());
}

// 64 claimed files survive repeated sweeps. Each release frees exactly one file, which the next
// sweep removes, while its still-claimed neighbour stays.
TEST_F(HousekeepingTest, SweepLeavesRequestsInFlightUntilReleased) {
  constexpr int kRequests = 64;
  std::vector<InFlightRequest> claims;
  for (int i = 0; i < kRequests; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d.log", i);
    std::string path = Touch(name);
    RequestsInFlight::Add(path);
    claims.push_back(InFlightRequest::Adopt(path));
  }
  // Three rounds show that a claim holds across sweeps, not just for one.
  for (int round = 0; round < 3; ++round) SweepProcessed(dir_, dir_ + "*.log", 8);
  for (const auto& claim : claims) EXPECT_TRUE(fs::exists(claim.path())) << claim.path();

  // Released one by one, each goes with the next sweep; the others stay.
  for (int i = 0; i < kRequests; ++i) {
    std::string path = claims[i].path();
    claims[i].Release();
    EXPECT_FALSE(RequestsInFlight::Contains(path));
    SweepProcessed(dir_, dir_ + "*.log", 8);
    EXPECT_FALSE(fs::exists(path));
    if (i + 1 < kRequests) {
      EXPECT_TRUE(fs::exists(claims[i + 1].path()));
    }
  }
  EXPECT_TRUE(Lines().empty());
}

// Each target is added to RequestsInFlight before the renaming gives it a name the mask matches,
// so a sweeper never meets an unclaimed .log file. The .ENV sources fall outside the mask.
TEST_F(HousekeepingTest, SweepNeverTakesAFileClaimedWhileItRuns) {
  // Claims happen the way the input scan makes them (in flight, then
  // renamed into place) while other threads sweep without pause.
  std::atomic<bool> stop{false};
  std::vector<std::thread> sweepers;
  for (int t = 0; t < 3; ++t) {
    sweepers.emplace_back([&] {
      while (!stop) SweepProcessed(dir_, dir_ + "*.log", 8);
    });
  }
  std::vector<InFlightRequest> claims;
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08d", i);
    std::string source = Touch(std::string(name) + ".ENV");
    std::string target = dir_ + name + ".log";
    RequestsInFlight::Add(target);
    EXPECT_TRUE(RenameOver(source, target, -1));
    claims.push_back(InFlightRequest::Adopt(target));
    EXPECT_TRUE(fs::exists(target)) << target;
  }
  for (const auto& claim : claims) EXPECT_TRUE(fs::exists(claim.path())) << claim.path();
  // Destroying the claims releases every path.
  claims.clear();  // every worker done
  stop = true;
  for (auto& t : sweepers) t.join();
  SweepProcessed(dir_, dir_ + "*.log", 8);
  // Every .ENV file was renamed away and every .log file swept, so nothing remains.
  EXPECT_TRUE(fs::is_empty(dir_));
}

// Two Adds of one path need two releases: after first's release, the moved claim still holds the
// path. Leaving the block destroys that claim and frees the path, so RunUnlessInFlight runs the
// callback and returns true. The path need not exist.
TEST(RequestsInFlightTest, CountsRepeatedClaimsOfOnePath) {
  const std::string path = "/nonexistent/00000001.log";
  RequestsInFlight::Add(path);
  InFlightRequest first = InFlightRequest::Adopt(path);
  RequestsInFlight::Add(path);
  {
    InFlightRequest second = InFlightRequest::Adopt(path);
    InFlightRequest moved = std::move(second);
    // The moved-from claim owns nothing, so its destructor does not release the path a second
    // time.
    EXPECT_FALSE(second.owns());
    first.Release();
    EXPECT_TRUE(RequestsInFlight::Contains(path));
  }
  EXPECT_FALSE(RequestsInFlight::Contains(path));
  bool ran = false;
  EXPECT_TRUE(RequestsInFlight::RunUnlessInFlight(path, [&] { ran = true; }));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace zemb
