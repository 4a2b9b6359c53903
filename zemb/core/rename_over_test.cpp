// RenameOver on both systems: what is in the target's place decides whether
// the renaming replaces it at once or only after removing it.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/test_support.h"
#include "testing/window_lines.h"
#include "zemb/core/housekeeping.h"

namespace zemb {
namespace {

namespace fs = std::filesystem;

TEST(RenameOverTest, WhatIsInTheTargetsPlace) {
  // Each kind of thing that can already stand at the target's name.
  enum class Target { kNone, kFile, kReadOnlyFile, kDirectory };
  const struct Case {
    const char* what;
    Target target;
    bool renamed;
  } cases[] = {
      {"no target", Target::kNone, true},
      {"a file", Target::kFile, true},
      {"a read-only file", Target::kReadOnlyFile, true},
      {"a directory with a file in it", Target::kDirectory, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case, so one case's files cannot affect the next.
    testing::TempDir dir;
    const std::string source = dir / "00000001.tmp";
    const std::string target = dir / "00000001.sta";
    testing::WriteFile(source, "new");
    switch (c.target) {
      case Target::kNone:
        break;
      case Target::kFile:
      case Target::kReadOnlyFile:
        testing::WriteFile(target, "old");
        if (c.target == Target::kReadOnlyFile) {
          // All write bits removed: the target can be read but not written.
          fs::permissions(target,
                          fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                          fs::perm_options::remove);
        }
        break;
      case Target::kDirectory:
        fs::create_directory(target);
        // A file inside keeps the directory non-empty, so it cannot simply be removed to make way.
        testing::WriteFile((fs::path(target) / "keep").string(), "keep");
        break;
    }
    // Collects the lines logged from here on, so the messages can be compared.
    testing::WindowLines window;
    EXPECT_EQ(RenameOver(source, target, -1), c.renamed);
    // On success the source is gone and the target holds its text, whatever stood there before,
    // read-only file included.
    if (c.renamed) {
      EXPECT_FALSE(fs::exists(source));
      EXPECT_EQ(testing::ReadFile(target), "new");
      EXPECT_EQ(window.lines(), std::vector<std::string>{source + " renomeado como " + target});
    } else {
      // On failure nothing moves: the source keeps its text, the directory keeps its file, and two
      // error lines name the target.
      EXPECT_EQ(testing::ReadFile(source), "new");
      EXPECT_EQ(testing::ReadFile((fs::path(target) / "keep").string()), "keep");
      EXPECT_EQ(window.lines(), (std::vector<std::string>{"*** Erro de acesso a " + target,
                                                          "*** Erro ao renomear para " + target}));
    }
  }
}

}  // namespace
}  // namespace zemb
