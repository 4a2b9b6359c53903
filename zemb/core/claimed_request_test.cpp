/*
 * Checks OpenClaimedRequest against what can stand under a claimed name. A regular file is opened
 * and read, with no window line. A link, a dangling link and a FIFO are refused, logged and
 * removed, and the link's target keeps its text. A directory is logged twice and left in place. A
 * missing name is logged with its reason. A mode-000 file is opened as another user, then logged
 * and kept.
 */
#include "zemb/core/claimed_request.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/as_other_user.h"
#include "testing/test_support.h"
#include "testing/window_lines.h"

namespace zemb {
namespace {

using Lines = std::vector<std::string>;

class ClaimedRequestTest : public ::testing::Test {
 protected:
  // Other users must be able to reach the directory for the mode-000 case.
  void SetUp() override {
    // The other user of some cases must reach the directory.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
    // Writes the link's target, whose text is checked unchanged after every swap.
    testing::WriteFile(outside_, "000-000 = CRT\n001-000 = segredo\n");
  }

  testing::TempDir dir_;
  // Each case puts something different under this one name.
  const std::string claimed_ = dir_ / "00000001.log";
  const std::string outside_ = dir_ / "outside.txt";
  testing::WindowLines window_;
};

TEST_F(ClaimedRequestTest, ARegularFileIsOpenedForItsWorker) {
  testing::WriteFile(claimed_, "000-000 = CRT\n");
  platform::UniqueFile stream = OpenClaimedRequest(claimed_);
  ASSERT_NE(stream, nullptr);
  char line[64] = {};
  ASSERT_NE(std::fgets(line, sizeof line, stream.get()), nullptr);
  EXPECT_STREQ(line, "000-000 = CRT\n");
  EXPECT_TRUE(window_.Take().empty());
}

// What the scan claimed was swapped before it could be opened.
TEST_F(ClaimedRequestTest, AnythingButARegularFileIsLoggedAndRemoved) {
  // Every swap creates the name afresh, so each call must have removed what the previous swap
  // left; otherwise the next symlink or mkfifo fails its ASSERT.
  const std::vector<std::pair<const char*, std::function<void()>>> swaps = {
      {"link to a file outside",
       [&] { ASSERT_EQ(::symlink(outside_.c_str(), claimed_.c_str()), 0); }},
      {"dangling link", [&] { ASSERT_EQ(::symlink("/nonexistent", claimed_.c_str()), 0); }},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(claimed_.c_str(), 0666), 0); }},
  };
  for (const auto& [what, swap] : swaps) {
    SCOPED_TRACE(what);
    swap();
    EXPECT_EQ(OpenClaimedRequest(claimed_), nullptr);
    struct stat st;
    // lstat does not follow links, so its failure shows that the name itself is gone, not just a
    // target.
    EXPECT_NE(::lstat(claimed_.c_str(), &st), 0) << "still there";
    EXPECT_EQ(testing::ReadFile(outside_), "000-000 = CRT\n001-000 = segredo\n");
    EXPECT_EQ(window_.Take(), (Lines{"*** Tipo de Arquivo Invalido: \"" + claimed_ + "\"",
                                     "*** Arquivo Deletado!"}));
  }
}

TEST_F(ClaimedRequestTest, WhatCannotBeRemovedOrOpenedIsLoggedWithTheReason) {
  // A directory cannot be removed as a file, so the access-error line follows the type line, and
  // the test removes the directory itself.
  ASSERT_EQ(::mkdir(claimed_.c_str(), 0755), 0);
  EXPECT_EQ(OpenClaimedRequest(claimed_), nullptr);
  EXPECT_EQ(window_.Take(), (Lines{"*** Tipo de Arquivo Invalido: \"" + claimed_ + "\"",
                                   "*** Erro de acesso a " + claimed_}));
  ASSERT_EQ(::rmdir(claimed_.c_str()), 0);

  // With nothing under the name, the open fails and a single line gives the reason.
  EXPECT_EQ(OpenClaimedRequest(claimed_), nullptr);
  EXPECT_EQ(window_.Take(), Lines{"*** Erro ao abrir " + claimed_ + ": arquivo n\xE3o existe"});

  // Mode 000 under a server that is not root: given up, logged, left alone.
  testing::WriteFile(claimed_, "000-000 = CRT\n");
  // Mode 0 keeps out every reader but root, so the open runs as another user. The lambda returns
  // "" on success, or what went wrong, so one EXPECT_EQ reports it.
  ASSERT_EQ(::chmod(claimed_.c_str(), 0), 0);
  const std::string expected = "*** Erro ao abrir " + claimed_ + ": sem permiss\xE3o";
  EXPECT_EQ(testing::AsOtherUser([&]() -> std::string {
              testing::WindowLines lines;
              if (OpenClaimedRequest(claimed_) != nullptr) return "opened";
              if (lines.lines() != Lines{expected}) {
                return "logged: " + (lines.lines().empty() ? "nothing" : lines.lines()[0]);
              }
              return "";
            }),
            "");
  // A regular file that could not be opened stays where it was.
  EXPECT_TRUE(testing::Exists(claimed_));
}

}  // namespace
}  // namespace zemb
