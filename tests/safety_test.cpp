// End-to-end tests of what the command must never do to a user's files: make
// a private file public, write into the source by another road, crash or
// hang under limits, or hold the source open for writing.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "emulator.h"
#include "expected_console.h"
#include "file_io.h"
#include "footing.h"
#include "fuse_mount.h"
#include "gtest/gtest.h"
#include "images.h"
#include "loop_device.h"
#include "native_file.h"
#include "run_command.h"
#include "skipped_rows.h"
#include "system_support.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

// Follows links and keeps the set-id and sticky bits beside the permission bits. A path that
// cannot be read gives 0, which no row below expects, so a missing copy fails the comparison.
mode_t ModeOf(const std::string& path) {
  struct stat file = {};
  if (::stat(path.c_str(), &file) != 0) return 0;
  return file.st_mode & 07777;
}

// One row: the source is given mode source, the command runs under umask, and a copy that did not
// exist before must end up with expected.
struct ModeCase {
  const char* name;
  mode_t umask;
  mode_t source;
  mode_t expected;
};

// Each expected mode is the source's mode with only its read and write bits, less the umask. For
// example 0755 & 0666 gives 0644, which umask 022 leaves as it is, while 0644 under umask 077
// becomes 0600.
TEST(DestinationMode, ANewCopyIsNoMoreOpenThanItsSource) {
  const std::vector<ModeCase> cases = {
      {"private", 022, 0600, 0600},
      {"group may read", 022, 0640, 0640},
      {"execute bits dropped", 022, 0755, 0644},
      {"umask 077", 077, 0644, 0600},
      {"special bits dropped", 0, 07777, 0666},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row, because a copy left by the row before would count as an
    // existing destination and keep its old mode.
    ScratchFolder dir;
    WriteFile(dir / "source", "secret");
    // chmod sets the mode exactly, whatever the umask of the test process, which a mode given at
    // creation would not escape.
    ASSERT_EQ(::chmod((dir / "source").c_str(), c.source), 0);
    // The umask belongs to a process, so it is changed in the child and the test's own stays as it
    // was.
    const CommandResult run = RunCommand({dir / "source", dir / "copy"}, {.prepare = [&] { ::umask(c.umask); }});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(ModeOf(dir / "copy"), c.expected);
    EXPECT_EQ(ReadFile(dir / "copy"), Shifted("secret"));
  }
}

// The destination starts as 0604 while the source is 0600, so a command that replaced the file or
// applied the new-copy rule would show 0600 here. The opposite of the test above: an existing
// file's mode is its owner's choice, even where it is more open than the source.
TEST(DestinationMode, AnExistingDestinationKeepsItsModeAndOwner) {
  ScratchFolder dir;
  WriteFile(dir / "source", "secret");
  ASSERT_EQ(::chmod((dir / "source").c_str(), 0600), 0);
  // Longer than the six bytes of the source, so that a destination which is overwritten but not
  // cut to length fails the content check below.
  WriteFile(dir / "copy", "old contents, longer than the source");
  ASSERT_EQ(::chmod((dir / "copy").c_str(), 0604), 0);
  // Giving a file to another user takes root, so the owner is checked only then. The command still
  // runs as root in this test, so a file it made anew would belong to root and not to nobody.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "copy").c_str(), NobodyId, NobodyId), 0);
  }

  const CommandResult run = RunCommand({dir / "source", dir / "copy"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadFile(dir / "copy"), Shifted("secret"));
  EXPECT_EQ(ModeOf(dir / "copy"), 0604U);
  struct stat copy = {};
  ASSERT_EQ(::stat((dir / "copy").c_str(), &copy), 0);
  if (root) {
    EXPECT_EQ(copy.st_uid, NobodyId);
  }
}

// The access ACL of the file at path in the kernel's form, or empty.
std::string AccessAclOf(const std::string& path) {
  // An ACL that does not fit in 1024 bytes makes getxattr fail, and a failure of any kind reads as
  // empty, the same as having no ACL.
  std::string acl(1024, '\0');
  const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size());
  acl.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  return acl;
}

// Runs setfacl with these arguments on path. Returns why it failed, or an empty string.
std::string SetFacl(const std::string& arguments, const std::string& path) {
  const char* const tool = "/usr/bin/setfacl";
  if (::access(tool, X_OK) != 0) return std::string(tool) + ": " + std::strerror(errno) + " (Debian: acl)";
  // The arguments stay unquoted so that the shell splits them: "-d -m u:bin:rw" becomes three
  // words. The path is put in single quotes, so it must not contain one itself.
  const std::string command = std::string(tool) + " " + arguments + " '" + path + "' 2>&1";
  if (std::system(command.c_str()) != 0) return "no ACLs here: " + command + " failed";
  return "";
}

// One row of the ACL test. A null ACL field means that setfacl is not run for that file; a null
// expected_acl means that the copy must have no access ACL at all.
struct AclCase {
  const char* name;
  mode_t source_mode;
  const char* source_acl;     // setfacl arguments for the source, or none
  const char* directory_acl;  // setfacl arguments for the destination's directory, or none
  const char* expected_acl;   // setfacl arguments that give a file of mode 0600 the copy's ACL
  mode_t expected_mode;
  mode_t umask;
};

// Instead of parsing ACLs, the test gives a reference file the expected one and compares both in
// the kernel's form. With an ACL, the group bits that stat reports are its mask: "-m u:daemon:r"
// on a 0600 file makes the mask r, hence 0640 although the owning group may do nothing. Under
// umask 077 the mask becomes empty and the mode 0600, yet the entry for daemon itself stays r.
TEST(DestinationMode, ACopyOfAFileWithAnAclGetsItsAcl) {
  const std::vector<AclCase> cases = {
      // The group bits are the ACL's mask; without the ACL they would open the copy to the group.
      {"a user of its own may read", 0600, "-m u:daemon:r", nullptr, "-m u:daemon:r", 0640, 022},
      {"execute permissions dropped", 0700, "-m u:daemon:rx,g::x", nullptr, "-m u:daemon:r", 0640, 022},
      {"no ACL: mode bits only", 0640, nullptr, nullptr, nullptr, 0640, 022},
      // As for any new file: the directory's entries, limited by the mode the copy is made with.
      {"the directory's default ACL", 0640, nullptr, "-d -m u:daemon:rw", "-m u:daemon:rw,g::rx,m::r", 0640, 022},
      // The source's own ACL is the copy's: nobody it shuts out may read the copy.
      {"the source's ACL before the directory's default", 0600, "-m u:daemon:r", "-d -m u:bin:rw", "-m u:daemon:r",
       0640, 022},
      // The umask lowers the owner, mask and other entries as it lowers mode bits.
      {"umask 077 over a user of its own", 0666, "-m u:daemon:r", nullptr, "-m u:daemon:r,g::rw,m::-,o::-", 0600, 077},
      {"umask 027 over a user of its own", 0666, "-m u:daemon:rw", nullptr, "-m u:daemon:rw,g::rw,m::r,o::-", 0640,
       027},
  };
  SkippedRows skipped;
  for (const AclCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    const std::string files = dir / "files";
    // The row for the default ACL expects g::rx, which comes from this folder's own group bits.
    // They are r-x when the test runs under the usual umask 022.
    fs::create_directory(files);
    const std::string source = files + "/source";
    WriteFile(source, "secret");
    // As root the command runs as nobody, whose files these then are.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(files.c_str(), NobodyId, NobodyId), 0);
      ASSERT_EQ(::chown(source.c_str(), NobodyId, NobodyId), 0);
    }
    // The mode comes before the ACL: setfacl works out the mask from the group bits and the new
    // entries, while a chmod afterwards would overwrite that mask.
    ASSERT_EQ(::chmod(source.c_str(), c.source_mode), 0);
    std::string why_not = c.source_acl ? SetFacl(c.source_acl, source) : "";
    if (why_not.empty() && c.directory_acl) why_not = SetFacl(c.directory_acl, files);
    // Kept outside the files folder, so that a default ACL set there is not inherited by the
    // reference too.
    const std::string reference = dir / "reference";
    WriteFile(reference, "");
    // The expected_acl arguments change only some entries. The rest come from this mode, so it has
    // to be the same for every row.
    ASSERT_EQ(::chmod(reference.c_str(), 0600), 0);
    if (why_not.empty() && c.expected_acl) why_not = SetFacl(c.expected_acl, reference);
    // A row that cannot be set up is passed over by itself. The row without any ACL calls no
    // setfacl, so it runs even where the tool is absent.
    if (!why_not.empty()) {
      skipped.Skip(c.name, why_not);
      continue;
    }

    const std::string copy = files + "/copy";
    const CommandResult run = RunCommand({source, copy}, {.prepare = [&] {
                                           ::umask(c.umask);
                                           DropPrivileges();
                                         }});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(ReadFile(copy), Shifted("secret"));
    EXPECT_EQ(ModeOf(copy), c.expected_mode);
    // The mode alone would not do: 0640 can mean that the owning group may read or that a single
    // named user may. The ACL tells the two apart.
    EXPECT_EQ(AccessAclOf(copy), c.expected_acl ? AccessAclOf(reference) : "");
  }
  if (skipped.All(cases.size())) GTEST_SKIP() << skipped.reasons();
}

// One row: limit is set as both the soft and the hard value of resource, an RLIMIT_ constant, and
// the command must then end with this status and this console text.
struct LimitCase {
  const char* name;
  int resource;
  rlim_t limit;
  int exit_status;
  std::string console;
};

// Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. A signal of 0
// together with status 1 therefore shows that the command met the failed write itself and reported
// it.
TEST(Limits, AreMetWithAMessageNeverACrash) {
  ScratchFolder dir;
  // 1 MiB is sixteen times the 64 KiB of either limit, so the copy can neither fit on the limited
  // stack nor be finished under the file size limit.
  const std::string bytes = AllByteValues(std::size_t{1024} * 1024);
  WriteFile(dir / "source", bytes);
  const std::vector<LimitCase> cases = {
      {"a 64 KiB stack", RLIMIT_STACK, rlim_t{64} * 1024, 0, PlainSuccess},
      {"a file size below the source's", RLIMIT_FSIZE, rlim_t{64} * 1024, 1, PlainWriteFailed},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult run = RunCommand({dir / "source", dir / "copy"}, {.prepare = [&] {
                                           const rlimit limit{.rlim_cur = c.limit, .rlim_max = c.limit};
                                           // 126 is neither of the statuses the rows expect, so a
                                           // limit that could not be set fails the test instead of
                                           // passing unnoticed. _exit leaves without running the
                                           // exit handlers inherited from the test process.
                                           if (::setrlimit(c.resource, &limit) != 0) ::_exit(126);
                                         }});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.console, c.console);
    const std::string copy = ReadFile(dir / "copy");
    // A copy that was cut short is acceptable, wrong bytes are not. Whatever length is there is
    // compared with as much of the source: 65536 bytes in the copy are held against the first
    // 65536 source bytes, shifted.
    EXPECT_EQ(copy, Shifted(bytes.substr(0, copy.size())));
    if (c.exit_status == 0) {
      EXPECT_EQ(copy.size(), bytes.size());
    }
  }
}

// What the console shows while the command waits to open the destination:
// the outcome is told once both files are open.
std::string WaitingForTheDestination() { return PlainBanner + "\n"; }

struct FifoReaderCase {
  const char* name;
  // Whether the reader comes only once the command waits for one.
  bool comes_later;
};

// The reader runs on a thread of the test, since opening a FIFO blocks until the other end is
// opened too. In one row the thread starts before the command; in the other the watch callback
// starts it once the command is seen waiting. Joining it after the run is what makes received
// complete and free to read.
TEST(FifoDestination, IsWrittenOnceAReaderComes) {
  ScratchFolder dir;
  const std::string bytes = AllByteValues(std::size_t{3} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  // Each reader opens as cat and a shell's < do, waiting in its open for a writer.
  const std::vector<FifoReaderCase> cases = {
      {"a reader that waits already", false},
      {"a reader that comes while the command waits", true},
  };
  // Where the calls of a process cannot be read, each order is likely, not sure.
  const bool orders_shown = WhyNotEmulated(EmulatorGap::ProcessSystemCalls).empty();
  // When false the rows still run and check the copied bytes, but nothing confirms which side
  // opened the FIFO first.
  for (const FifoReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fifo = dir / "fifo";
    ::unlink(fifo.c_str());
    // The rows share one folder, and mkfifo fails on a name that exists, so the FIFO of the row
    // before is unlinked first.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Atomic because the reader's thread sets it while this one polls it. received needs no such
    // care, as it is read only after the join.
    std::atomic<pid_t> reader_id = 0;
    std::thread reader;
    const auto start_reader = [&] {
      reader = std::thread([&] {
        // The id of the thread, not of the process, as it is this thread's system call that is
        // looked at. It is set before the open, so a nonzero value shows only that the thread has
        // started.
        reader_id = ::gettid();
        received = ReadFile(fifo);
      });
    };
    if (!c.comes_later) {
      start_reader();
      while (reader_id == 0) std::this_thread::yield();
      if (orders_shown) {
        // Opening a FIFO for reading blocks inside openat until a writer comes, so a thread found
        // in that call is the waiting reader this row needs.
        ASSERT_TRUE(WaitUntilInSystemCall(reader_id, {SYS_openat}));
      }
    }
    // Starts as true when the reader is already running, which turns the callback below off:
    // assigning a second thread to reader while the first is joinable would end the test program.
    bool tried = !c.comes_later;
    const CommandResult run =
        RunCommand({dir / "source", fifo}, {.watch = [&](pid_t child, const CommandResult& so_far) {
                     // The callback runs after each read, and the console may arrive in pieces, so
                     // it acts on the first exact match and then never again.
                     if (tried || so_far.console != WaitingForTheDestination()) return;
                     tried = true;
                     // The banner is printed before the command begins to wait, so seeing it is
                     // not enough. Where the calls can be read, the reader starts only once the
                     // command is in pselect.
                     if (!orders_shown || WaitUntilInPselect(child)) {
                       start_reader();
                     } else {
                       // It never waits: the test fails rather than waiting for ever.
                       ::kill(child, SIGKILL);
                     }
                   }});
    // There is no thread to join if the command ended without ever showing the expected console
    // text.
    if (reader.joinable()) reader.join();
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.console, PlainSuccess);
    EXPECT_EQ(received, Shifted(bytes));
  }
}

// The interrupt has to arrive during the wait and not before it, which takes a look at the
// command's system calls. Where those cannot be read the test is skipped, unlike the one above,
// which can do without that certainty.
TEST(FifoDestination, ABreakEndsTheWaitForAReader) {
  if (const std::string_view why_not = WhyNotEmulated(EmulatorGap::ProcessSystemCalls); !why_not.empty()) {
    GTEST_SKIP() << why_not;
  }
  ScratchFolder dir;
  WriteFile(dir / "source", "data");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  bool tried = false;
  bool sent = false;
  const CommandResult run = RunCommand({dir / "source", fifo}, {.watch = [&](pid_t child, const CommandResult& so_far) {
                                         // Until the console shows just the banner, the command
                                         // may still be starting, and an interrupt then would test
                                         // something else.
                                         if (tried || so_far.console != WaitingForTheDestination()) return;
                                         tried = true;
                                         // Once it waits for a reader to open the FIFO.
                                         sent = WaitUntilInPselect(child) && ::kill(child, SIGINT) == 0;
                                         // Else it would wait for ever: the test fails instead.
                                         if (!sent) ::kill(child, SIGKILL);
                                       }});
  // Checked first, because after a SIGKILL the status and console below would say nothing about
  // how a break is handled.
  ASSERT_TRUE(sent);
  // A status of its own means that the command caught SIGINT and left by itself; had the signal
  // ended it, exit_status would be -1.
  EXPECT_EQ(run.exit_status, 255);
  // Standard error is a pipe here, so no terminal echoes the key: the ^C is the command's own
  // output.
  EXPECT_EQ(run.console, WaitingForTheDestination() + "^C\n");
}

// The child forks once more before exec: the new process writes into a pipe while the child, with
// the other end as its standard input, becomes the command. The five bytes beyond 3 MiB make the
// total no multiple of a block size, so the end comes in a partly filled one.
TEST(PipeSource, IsCopiedToItsEnd) {
  ScratchFolder dir;
  // Many times what a pipe holds, so the writer is still writing while the copy runs.
  const std::string bytes = AllByteValues(std::size_t{3} * 1024 * 1024 + 5);
  const CommandResult run = RunCommand({"/dev/stdin", dir / "copy"}, {.prepare = [&] {
                                         int ends[2];
                                         if (::pipe(ends) != 0) ::_exit(126);
                                         const pid_t writer = ::fork();
                                         if (writer < 0) ::_exit(126);
                                         // The writer lets go of its copy of the read end first.
                                         // Otherwise it would count as a reader itself and block
                                         // for ever on a full pipe if the command ended early.
                                         if (writer == 0) {
                                           ::close(ends[0]);
                                           ::_exit(WriteAll(ends[1], std::as_bytes(std::span(bytes))).ok() ? 0 : 1);
                                         }
                                         // After this both original descriptors are closed. The
                                         // write end matters most: if the command kept it, its own
                                         // input would always have a possible writer and never
                                         // reach its end.
                                         if (::dup2(ends[0], 0) < 0) ::_exit(126);
                                         ::close(ends[0]);
                                         ::close(ends[1]);
                                       }});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.console, PlainSuccess);
  EXPECT_EQ(ReadFile(dir / "copy"), Shifted(bytes));
}

// The kernel reports how each descriptor was opened when it is closed: IN_CLOSE_WRITE comes even
// if nothing was written. So the test also catches a source that was merely held open for writing.
TEST(Source, IsOnlyEverRead) {
  ScratchFolder dir;
  WriteFile(dir / "source", "watched");
  // Non-blocking, so that a run which caused no events makes the read below fail instead of
  // hanging.
  NativeFile watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_TRUE(watch.valid());
  // Added after WriteFile has closed the source, so the test's own writing is not among the
  // events.
  ASSERT_GE(::inotify_add_watch(watch.get(), (dir / "source").c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY),
            0);
  EXPECT_EQ(RunCommand({dir / "source", dir / "copy"}).exit_status, 0);
  // Aligned for inotify_event, because the records are read in place from this buffer.
  alignas(inotify_event) char events[4096];
  const ssize_t got = ::read(watch.get(), events, sizeof events);
  ASSERT_GT(got, 0);
  uint32_t seen = 0;
  // Records vary in length: a fixed header, then len bytes of name. For a watch on a file itself
  // len is 0, so the 16-byte records start at 0, 16, 32 and so on.
  for (ssize_t at = 0; at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    seen |= event->mask;
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  // Shows that the watch did see the source being opened and closed; without it, the check for no
  // writing below could pass on a watch that saw nothing.
  EXPECT_NE(seen & IN_CLOSE_NOWRITE, 0U);
  EXPECT_EQ(seen & (IN_CLOSE_WRITE | IN_MODIFY), 0U);
}

// Linux refuses with ETXTBSY to open a running program's file for writing, so a command that
// opened its source that way would fail here.
TEST(Source, MayBeARunningProgram) {
  ScratchFolder dir;
  const std::string program = dir / "program";
  fs::copy_file("/bin/sleep", program);
  // posix_spawn wants pointers to non-const characters and a null at the end. The 30 seconds
  // outlast the copy, and also bound how long the program lingers if the test stops early.
  char* const arguments[] = {const_cast<char*>("program"), const_cast<char*>("30"), nullptr};
  pid_t running = 0;
  ASSERT_EQ(::posix_spawn(&running, program.c_str(), nullptr, nullptr, arguments, nullptr), 0);
  // Until the exec is done the file is not yet busy.
  ASSERT_TRUE(WaitUntilRunning(running, program));

  const CommandResult run = RunCommand({program, dir / "copy"});
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadFile(dir / "copy"), Shifted(ReadFile(program)));
}

// Writing to the loop device would write to the file behind it, although the two have different
// names, inodes and file types. It is tried both as a named destination and as standard output.
TEST(SameNames, ALoopDeviceOverTheSourceIsRefused) {
  ScratchFolder dir;
  const std::string source = dir / "source";
  const std::string bytes = AllByteValues(std::size_t{64} * 1024);
  WriteFile(source, bytes);
  const LoopDevice loop(source);
  // An empty path means that no device could be set up, for the reason why_not() gives.
  if (loop.path().empty()) GTEST_SKIP() << loop.why_not();

  const CommandResult named = RunCommand({source, loop.path()});
  EXPECT_EQ(named.exit_status, 1);
  EXPECT_EQ(named.console, PlainSameNames);
  // With a single argument the copy goes to standard output. Capturing is off, and the loop device
  // is put on descriptor 1 in the child.
  const CommandResult onto_output =
      RunCommand({source}, {.capture_output = false, .prepare = [&] { Redirect(1, loop.path(), O_WRONLY); }});
  EXPECT_EQ(onto_output.exit_status, 1);
  EXPECT_EQ(onto_output.console, PlainSameNames);
  EXPECT_EQ(ReadFile(source), bytes);
}

// One row: the command copies source to destination, with the image mounted for it when mounted is
// set, and must either refuse or make a correct copy.
struct LayoutCase {
  const char* name;
  std::string source;
  std::string destination;
  bool mounted;  // the image's file system is mounted
  bool refused;
};

// Two stacks are built: file under a loop device under a second one, and an image under a loop
// device that is mounted. The rows place source and destination at different levels of a stack, in
// both directions. The last three rows share or read a stack harmlessly and must be copied, so
// refusing everything would fail too.
TEST(SameNames, EveryDestinationUnderOrOverTheSourceIsRefused) {
  ScratchFolder dir;
  const std::string file = dir / "file";
  const std::string bytes = MarkedContent(dir);
  WriteFile(file, bytes);
  const std::string image = dir / "image";
  const std::string why_no_image = MakeExt2Image(image, dir / "content");
  if (!why_no_image.empty()) GTEST_SKIP() << why_no_image;
  const LoopDevice file_loop(file);
  if (file_loop.path().empty()) GTEST_SKIP() << file_loop.why_not();
  // Declared after the device it lies on, so it is destroyed before it.
  const LoopDevice loop_of_loop(file_loop.path());
  const LoopDevice image_loop(image);
  if (loop_of_loop.path().empty() || image_loop.path().empty()) GTEST_SKIP() << "fewer than three free loop devices";
  const std::string mount = dir / "mount";
  fs::create_directory(mount);
  const std::string why_no_mount = WhyNoMount(image_loop.path(), "ext2", mount);
  if (!why_no_mount.empty()) GTEST_SKIP() << why_no_mount;
  // Links to a file still to be made on the image's file system.
  const std::string link = dir / "link";
  const std::string link_to_link = dir / "link-to-link";
  // The target exists neither now nor later in this process's view: the image is mounted only in
  // the child. There, following the link leads to a name on the image's file system.
  fs::create_symlink(mount + "/new", link);
  fs::create_symlink(link, link_to_link);

  const std::vector<LayoutCase> cases = {
      {"a loop device over a loop device over the source", file, loop_of_loop.path(), false, true},
      {"the source is a loop device over the destination", image_loop.path(), image, false, true},
      {"the device under the source's file system", mount + "/inside", image_loop.path(), true, true},
      {"the image under the source's file system", mount + "/inside", image, true, true},
      // Making a file on the source's file system would change the source.
      {"a new file on the source device's file system", image_loop.path(), mount + "/new", true, true},
      {"a dangling link into the source device's file system", image_loop.path(), link, true, true},
      {"a link to a dangling link into the source device's file system", image_loop.path(), link_to_link, true, true},
      {"a dangling link into the source image's file system", image, link, true, true},
      {"another file on the source's file system", mount + "/inside", mount + "/copy", true, false},
      {"a file beside the image", image, dir / "copy", false, false},
      {"a block device is copied whole", loop_of_loop.path(), dir / "copy", false, false},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedOrCopied(c.source, c.destination, c.refused, {.prepare = [&] {
                            // Rows that need no file system run in the ordinary namespace, with
                            // the mount folder left empty.
                            if (!c.mounted) return;
                            // Must come before Mount, so that the mount is seen by the command
                            // alone and goes away with it.
                            EnterPrivateMountNamespace();
                            Mount(image_loop.path(), "ext2", mount);
                          }});
    EXPECT_TRUE(ReadFile(file) == bytes) << "the file was written";
    // The image is searched for the marker content and not compared whole, because mounting it and
    // the allowed copy onto it change other blocks.
    EXPECT_NE(ReadFile(image).find(bytes), std::string::npos) << "the image was written";
  }
  // Depends on the order of the rows: the one that copies the image writes the same name, so the
  // block device's row has to stay after it.
  EXPECT_TRUE(ReadFile(dir / "copy") == Shifted(bytes)) << "the block device was not copied whole";
  // Takes a mount of its own, since this process does not see those of the commands. A refusal
  // that came only after the file was created would show here.
  EXPECT_FALSE(ExistsOnMount(image_loop.path(), "ext2", mount, mount + "/new")) << "a refused file was left behind";
}

TEST(SameNames, NothingUnderOrOverASourceOnBtrfsIsWritten) {
  // A btrfs file reports a device number of its own, which leads to no device.
  if (const std::string_view why_not = WhyNotEmulated(EmulatorGap::BtrfsIoctls); !why_not.empty()) {
    GTEST_SKIP() << why_not;
  }
  ScratchFolder dir;
  const std::string bytes = MarkedContent(dir);
  const std::string image = dir / "image";
  const std::string first = dir / "first";
  const std::string second = dir / "second";
  std::string why_not = MakeBtrfsImages({image}, dir / "content");
  if (why_not.empty()) why_not = MakeBtrfsImages({first, second}, "");
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const LoopDevice image_loop(image);
  if (image_loop.path().empty()) GTEST_SKIP() << image_loop.why_not();
  const LoopDevice first_loop(first);
  const LoopDevice second_loop(second);
  if (first_loop.path().empty() || second_loop.path().empty()) GTEST_SKIP() << "fewer than three free loop devices";
  const std::string mount = dir / "mount";
  const std::string pair = dir / "pair";
  fs::create_directory(mount);
  fs::create_directory(pair);
  // A btrfs file system on two devices can be mounted only when the kernel knows both; this option
  // names the second while the first is what gets mounted.
  const std::string pair_devices = "device=" + second_loop.path();
  why_not = WhyNoMount(image_loop.path(), "btrfs", mount);
  if (why_not.empty()) why_not = WhyNoMount(first_loop.path(), "btrfs", pair, pair_devices);
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  // Run in the child for every command of this test, so each one starts in a new namespace with
  // both file systems mounted.
  const auto mount_both = [&] {
    EnterPrivateMountNamespace();
    Mount(image_loop.path(), "btrfs", mount);
    Mount(first_loop.path(), "btrfs", pair, pair_devices);
  };
  // The file system of two devices is filled by a copy of the command's own.
  ASSERT_EQ(RunCommand({dir / "content/inside", pair + "/inside"}, {.prepare = mount_both}).exit_status, 0);
  // The command shifts what it copies, so it is the shifted marker that lies on the pair of
  // devices.
  const std::string pair_bytes = Shifted(bytes);
  const std::string link = dir / "link";
  fs::create_symlink(mount + "/new", link);
  fs::create_symlink(link, dir / "link-to-link");

  const std::vector<CopyRow> cases = {
      {"a file against its image", mount + "/inside", image, true},
      {"a file against its loop device", mount + "/inside", image_loop.path(), true},
      {"the image against a new file on it", image, mount + "/new", true},
      {"the loop device against a new file on it", image_loop.path(), mount + "/new", true},
      {"the loop device against a file on it", image_loop.path(), mount + "/inside", true},
      {"the image against a dangling link into it", image, link, true},
      {"the loop device against a link to a dangling link into it", image_loop.path(), dir / "link-to-link", true},
      {"a file of two devices against the first", pair + "/inside", first_loop.path(), true},
      {"a file of two devices against the second", pair + "/inside", second_loop.path(), true},
      {"a file of two devices against the second's image", pair + "/inside", second, true},
      {"the second device against a new file", second_loop.path(), pair + "/new", true},
      {"the second image against a new file", second, pair + "/new", true},
      {"another file on the same file system", mount + "/inside", mount + "/copy", false},
  };
  for (const CopyRow& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedOrCopied(c, {.prepare = mount_both});
    EXPECT_NE(ReadFile(image).find(bytes), std::string::npos) << "the image was written";
    // btrfs decides which device holds the data, so both are searched.
    EXPECT_NE((ReadFile(first) + ReadFile(second)).find(pair_bytes), std::string::npos) << "a device was written";
  }
  EXPECT_FALSE(ExistsOnMount(image_loop.path(), "btrfs", mount, mount + "/new")) << "a refused file was left behind";
}

TEST(SameNames, NothingUnderOrOverASourceOnAFuseImageIsWritten) {
  // A FUSE server that serves an image names it as the mount's source.
  ScratchFolder dir;
  const std::string bytes = MarkedContent(dir);
  const std::string image = dir / "image";
  const std::string why_no_image = MakeExt2Image(image, dir / "content");
  if (!why_no_image.empty()) GTEST_SKIP() << why_no_image;
  const char* const server = "/usr/bin/fuse2fs";
  if (::access(server, X_OK) != 0) GTEST_SKIP() << server << ": " << std::strerror(errno) << " (Debian: fuse2fs)";
  // Mounted in the test's own view, unlike the file systems above, so the commands need no
  // preparation and the check at the end can look at the path directly.
  const FuseMount mount(server, dir, {image});
  if (!mount.why_not().empty()) GTEST_SKIP() << mount.why_not();

  const std::vector<CopyRow> cases = {
      {"a file against its image", mount / "inside", image, true},
      {"the image against a new file on it", image, mount / "new", true},
      {"another file on the same file system", mount / "inside", mount / "copy", false},
  };
  for (const CopyRow& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedOrCopied(c);
    EXPECT_NE(ReadFile(image).find(bytes), std::string::npos) << "the image was written";
  }
  EXPECT_FALSE(fs::exists(mount / "new")) << "a refused file was left behind";
}

// When the walk ends before it reaches the bottom, the command must treat the unknown as a match
// and refuse. Here that is right, as the source does lie at the bottom.
TEST(SameNames, AStackDeeperThanTheWalkGoesIsRefused) {
  ScratchFolder dir;
  const std::string file = dir / "file";
  const std::string bytes = MarkerBytes();
  WriteFile(file, bytes);
  // One more layer than the walk looks at: what lies below is unknown.
  std::vector<std::unique_ptr<LoopDevice>> stack;
  // The bound is inclusive, so the stack gets one device more than the limit: a limit of 3 would
  // give four, layers 0 to 3.
  for (int layer = 0; layer <= FootingDepthLimit; ++layer) {
    // The argument is evaluated before the new element is added, so back() is still the layer
    // below.
    stack.push_back(std::make_unique<LoopDevice>(layer == 0 ? file : stack.back()->path()));
    if (stack.back()->path().empty()) GTEST_SKIP() << stack.back()->why_not();
  }
  const CommandResult run = RunCommand({file, stack.back()->path()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.console, PlainSameNames);
  EXPECT_TRUE(ReadFile(file) == bytes) << "the file was written";
}

TEST(SameNames, ABindMountOfTheSourcesDirectoryIsRefused) {
  const std::string why_not = WhyNoMountNamespace();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  ScratchFolder dir;
  const std::string source = dir / "source";
  WriteFile(source, "precious");
  fs::create_directory(dir / "mount");
  const CommandResult run =
      RunCommand({source, dir / "mount/source"}, {.prepare = [&] {
                   EnterPrivateMountNamespace();
                   // The scratch folder is bound onto a folder inside itself, so mount/source is
                   // the very same file as source under a path that shares no link with it.
                   if (::mount(dir.path().c_str(), (dir / "mount").c_str(), nullptr, MS_BIND, nullptr) != 0) {
                     ::_exit(126);
                   }
                 }});
  EXPECT_EQ(run.console, PlainSameNames);
  EXPECT_EQ(ReadFile(source), "precious");
}

TEST(NotFound, ASourceOnAReadOnlyMountIsRefused) {
  // Root may write any file but none on a read-only mount.
  const std::string why_not = WhyNoMountNamespace();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  ScratchFolder dir;
  fs::create_directory(dir / "files");
  fs::create_directory(dir / "mount");
  WriteFile(dir / "files/source", "data");
  const CommandResult run =
      RunCommand({dir / "mount/source", dir / "copy"}, {.prepare = [&] {
                   EnterPrivateMountNamespace();
                   const std::string files = dir / "files";
                   const std::string mount = dir / "mount";
                   // Two calls are needed, as a bind mount ignores MS_RDONLY when it is first
                   // made; the remount then makes this one mount read-only while files stays
                   // writable.
                   if (::mount(files.c_str(), mount.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                       ::mount(nullptr, mount.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                     ::_exit(126);
                   }
                 }});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.console, PlainNotFound);
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST(NotFound, AReadOnlyBlockDeviceIsRefused) {
  ScratchFolder dir;
  // A whole number of 512-byte sectors, as a loop device does not show a partial one at the end.
  WriteFile(dir / "file", AllByteValues(4096));
  const LoopDevice read_only(dir / "file", LoopDevice::ReadOnly);
  if (read_only.path().empty()) GTEST_SKIP() << read_only.why_not();
  const CommandResult run = RunCommand({read_only.path(), dir / "copy"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.console, PlainNotFound);
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST(NotFound, AnImmutableSourceIsRefused) {
  // Not even root may write an immutable file.
  ScratchFolder dir;
  const std::string source = dir / "source";
  WriteFile(source, "data");
  // Opened before the flag is set and kept open, so that the same descriptor can take the flag
  // away again after the run.
  const NativeFile file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  int flags = 0;
  if (::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0)
    GTEST_SKIP() << "no file attributes here: " << std::strerror(errno);
  // The flags as they were, so that restoring them brings back more than the absence of the
  // immutable one.
  const int plain = flags;
  flags |= FS_IMMUTABLE_FL;
  // Setting this flag takes a privilege that ordinary users lack, so for them the test ends here
  // as skipped.
  if (::ioctl(file.get(), FS_IOC_SETFLAGS, &flags) != 0)
    GTEST_SKIP() << "cannot make a file immutable: " << std::strerror(errno);
  const CommandResult run = RunCommand({source, dir / "copy"});
  // Undone before the result is checked, since an immutable file cannot be deleted and the scratch
  // folder could not be cleared.
  EXPECT_EQ(::ioctl(file.get(), FS_IOC_SETFLAGS, &plain), 0);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.console, PlainNotFound);
}

}  // namespace
