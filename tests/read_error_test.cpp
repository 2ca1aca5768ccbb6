// A source that fails to read part-way, served by a FUSE file system.
#include <string>

#include "expected_console.h"
#include "failing_fs.h"
#include "fuse_mount.h"
#include "gtest/gtest.h"
#include "run_command.h"
#include "test_files.h"

namespace {

TEST(ReadError, IsReportedAndWhatWasReadIsKept) {
  ScratchFolder dir;
  const FuseMount mount(FAILING_FS_PATH, dir);
  if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();

  const CommandResult run = RunCommand({mount / FailingFileName, dir / "copy"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.console, PlainReadFailed);
  const std::string copy = ReadFile(dir / "copy");
  // Everything that could be read reached the copy.
  EXPECT_EQ(copy.size(), static_cast<std::size_t>(FailingFileReadable));
  EXPECT_EQ(copy, Shifted(AllByteValues(copy.size())));
}

}  // namespace
