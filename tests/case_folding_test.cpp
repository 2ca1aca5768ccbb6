// A file system that ignores letter case and keeps no ACLs, served by FUSE.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "expected_console.h"
#include "fuse_mount.h"
#include "gtest/gtest.h"
#include "run_command.h"
#include "test_files.h"

namespace {

// Runs the command on a FUSE mount that folds case and refuses ACLs, checking exit status, console
// text and the bytes left behind. Each test skips itself where the mount, or an ACL it needs,
// cannot be had.
TEST(SameNames, NamesThatDifferInCaseOnAFileSystemThatIgnoresItAreOneFile) {
  ScratchFolder dir;
  const FuseMount mount(CASE_FOLDING_FS_PATH, dir);
  if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();
  WriteFile(mount / "File.txt", "precious");

  // The bytes are read back too, since opening the destination for writing could truncate the
  // source before any refusal.
  const CommandResult same = RunCommand({mount / "File.txt", mount / "FILE.TXT"});
  EXPECT_EQ(same.exit_status, 1);
  EXPECT_EQ(same.console, PlainSameNames);
  EXPECT_EQ(ReadFile(mount / "file.txt"), "precious");

  // A really different name must still be copied, so the refusal above is not one of everything on
  // this mount.
  const CommandResult other = RunCommand({mount / "File.txt", mount / "Other.txt"});
  EXPECT_EQ(other.exit_status, 0);
  EXPECT_EQ(ReadFile(mount / "OTHER.TXT"), Shifted("precious"));
}

TEST(DestinationMode, WhereAclsAreRefusedTheCopyOfAFileWithAnAclIsOwnerOnly) {
  ScratchFolder dir;
  const std::string source = dir / "source";
  WriteFile(source, "secret");
  ASSERT_EQ(::chmod(source.c_str(), 0600), 0);
  // The new entry brings a mask of r, which stat shows as the group bits: 0600 becomes 0640.
  // Carrying that mode over without the ACL would let the owning group read the copy.
  const std::string command = "/usr/bin/setfacl -m u:daemon:r '" + source + "' 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no ACLs here: " << command << " failed";
  const FuseMount mount(CASE_FOLDING_FS_PATH, dir);
  if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();

  const CommandResult run = RunCommand({source, mount / "copy"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadFile(mount / "copy"), Shifted("secret"));
  struct stat copy = {};
  ASSERT_EQ(::stat((mount / "copy").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mode & 07777, 0600U);
}

}  // namespace
