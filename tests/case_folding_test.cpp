// A file system that ignores letter case and keeps no ACLs, served by FUSE.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "expected_console.h"
#include "fuse_mount.h"
#include "gtest/gtest.h"
#include "images.h"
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

// Where the server numbers its files by name (libfuse's default), two names
// of one file have two numbers: files with more than one name there may be
// one, and are never copied onto each other; a file of one name is apart.
TEST(SameNames, TwoNamesOfOneFileOnAFuseFileSystemThatNumbersByNameAreOneFile) {
  ScratchFolder dir;
  const FuseMount mount(CASE_FOLDING_FS_PATH, dir, {"--numbers-by-name"});
  if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();
  WriteFile(mount / "a", "precious");
  ASSERT_EQ(::link((mount / "a").c_str(), (mount / "b").c_str()), 0) << std::strerror(errno);
  WriteFile(mount / "single", "one name");
  struct stat a = {};
  struct stat b = {};
  ASSERT_EQ(::stat((mount / "a").c_str(), &a), 0);
  ASSERT_EQ(::stat((mount / "b").c_str(), &b), 0);
  ASSERT_NE(a.st_ino, b.st_ino) << "the server gives one number to both names";
  const std::vector<CopyRow> rows = {
      {"a name of the file to its other name", mount / "a", mount / "b", true},
      {"the other name to the first", mount / "b", mount / "a", true},
      {"a file of one name to a name of the linked file", mount / "single", mount / "a", false},
      {"a name of the linked file to a new file", mount / "a", mount / "new", false},
  };
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectRefusedOrCopied(row);
    EXPECT_EQ(ReadFile(mount / "b"), row.refused ? "precious" : ReadFile(mount / "a"));
    WriteFile(mount / "a", "precious");
  }
}

// A server that holds nothing of the folder it shows until a file of it is
// opened, and names files by their full paths from the root folder: any
// file of the same path may be what a file of it shows, though no other.
TEST(SameNames, AServerThatHoldsNothingMayServeAnyFileOfTheSamePath) {
  ScratchFolder dir;
  const std::string shown = dir / "shown";
  const std::string elsewhere = dir / "elsewhere";
  ASSERT_EQ(::mkdir(shown.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  const FuseMount mount(BY_PATH_FS_PATH, dir, {shown});
  if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();
  WriteFile(shown + "/a", "precious");
  WriteFile(shown + "/b", "another file");
  WriteFile(elsewhere + "/a", "a file of the same name");
  const std::vector<CopyRow> rows = {
      {"a file to its name on the mount", shown + "/a", mount / "a", true},
      {"its name on the mount to the file", mount / "a", shown + "/a", true},
      {"a file of the same name elsewhere to it on the mount", elsewhere + "/a", mount / "a", true},
      {"a file to another's name on the mount", shown + "/a", mount / "b", false},
      {"a name on the mount to a new file", mount / "a", dir / "copy", false},
  };
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectRefusedOrCopied(row);
    EXPECT_EQ(ReadFile(shown + "/a"), "precious");
  }
  EXPECT_EQ(ReadFile(elsewhere + "/a"), "a file of the same name");
  EXPECT_EQ(ReadFile(shown + "/b"), Shifted("precious"));
}

// The same server keeping its files under other names: nothing shows which
// file a name of it is before both files are open, and once they are its
// open file does. The same names are told then, and nothing of either file
// is written.
TEST(SameNames, WhereOnlyTheOpenFilesShowTheDestinationToBeTheSourceNothingIsWritten) {
  ScratchFolder dir;
  const std::string shown = dir / "shown";
  ASSERT_EQ(::mkdir(shown.c_str(), 0755), 0);
  const FuseMount mount(BY_PATH_FS_PATH, dir, {"--suffix", ".kept", shown});
  if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();
  WriteFile(shown + "/a.kept", "precious");
  WriteFile(shown + "/b.kept", "another file");
  const std::vector<CopyRow> rows = {
      {"a file to its name on the mount", shown + "/a.kept", mount / "a", true},
      {"a file to another's name on the mount", shown + "/a.kept", mount / "b", false},
  };
  for (const CopyRow& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectRefusedOrCopied(row);
    EXPECT_EQ(ReadFile(shown + "/a.kept"), "precious");
  }
  EXPECT_EQ(ReadFile(shown + "/b.kept"), Shifted("precious"));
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
