// One server per working directory on both systems: zembd started where
// another process holds the working directory's lock names that process and
// ends, whatever its runtime directory (portable: runs under Wine too).

#include <gtest/gtest.h>

#include <string>

#include "testing/program_paths.h"
#include "testing/run_program.h"
#include "testing/test_support.h"
#include "zemb/platform/process.h"
#include "zemb/platform/single_instance.h"

namespace zemb {
namespace {

TEST(ZembdLockTest, ServerWhereTheWorkingDirectoryIsLockedNamesTheHolderAndEnds) {
  const std::string zembd = testing::ProgramPathOf("zembd");
  ASSERT_TRUE(testing::Exists(zembd)) << "zembd was not built: " << zembd;
  testing::TempDir work;
  testing::TempDir runtime;  // no per-user lock in the way
  testing::WriteFile(work / "zemb.ini", "[Diretorios]\r\nEntrada=in\r\n");

  std::string refusal;
  auto held = platform::SingleInstanceLock::Acquire(work.path(), &refusal);
  ASSERT_NE(held, nullptr) << refusal;

  testing::RunOptions options;
  options.cwd = work.path();
  options.set = {{"XDG_RUNTIME_DIR", runtime.path()}};
  const testing::ProgramRun run = testing::RunProgram({zembd}, options);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string holder = "(process " + std::to_string(platform::ProcessId()) + ")";
  EXPECT_NE(run.err.find("zembd: another server holds the lock "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("zemb.lock " + holder + "; this one ends"), std::string::npos) << run.err;
  EXPECT_EQ(run.out.find("Servidor ZEMB"), std::string::npos) << run.out;
  EXPECT_FALSE(testing::Exists(work / "zemb-journal"));
}

}  // namespace
}  // namespace zemb
