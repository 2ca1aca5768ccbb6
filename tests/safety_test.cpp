// End-to-end tests of what the command must never do to a user's files: make
// a private file public, write into the source by another road, crash or
// hang under limits, or hold the source open for writing.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "expected_console.h"
#include "gtest/gtest.h"
#include "io.h"
#include "run_command.h"
#include "system_support.h"
#include "test_files.h"
#include "unique_fd.h"

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return 0;
  return file.st_mode & 07777;
}

struct ModeCase {
  const char* name;
  mode_t umask;
  mode_t source;
  mode_t expected;
};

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
    TempDir dir;
    WriteFile(dir / "source", "secret");
    ASSERT_EQ(::chmod((dir / "source").c_str(), c.source), 0);
    const CommandResult run = RunCommand({dir / "source", dir / "copy"}, {.prepare = [&] { ::umask(c.umask); }});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(ModeOf(dir / "copy"), c.expected);
    EXPECT_EQ(ReadFile(dir / "copy"), Shifted("secret"));
  }
}

TEST(DestinationMode, AnExistingDestinationKeepsItsModeAndOwner) {
  TempDir dir;
  WriteFile(dir / "source", "secret");
  ASSERT_EQ(::chmod((dir / "source").c_str(), 0600), 0);
  WriteFile(dir / "copy", "old contents, longer than the source");
  ASSERT_EQ(::chmod((dir / "copy").c_str(), 0604), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "copy").c_str(), NobodyId, NobodyId), 0);
  }

  const CommandResult run = RunCommand({dir / "source", dir / "copy"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadFile(dir / "copy"), Shifted("secret"));
  EXPECT_EQ(ModeOf(dir / "copy"), 0604U);
  struct stat copy {};
  ASSERT_EQ(::stat((dir / "copy").c_str(), &copy), 0);
  if (root) {
    EXPECT_EQ(copy.st_uid, NobodyId);
  }
}

struct LimitCase {
  const char* name;
  int resource;
  rlim_t limit;
  int exit_status;
  std::string console;
};

TEST(Limits, AreMetWithAMessageNeverACrash) {
  TempDir dir;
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
                                           if (::setrlimit(c.resource, &limit) != 0) ::_exit(126);
                                         }});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_EQ(run.console, c.console);
    const std::string copy = ReadFile(dir / "copy");
    EXPECT_EQ(copy, Shifted(bytes.substr(0, copy.size())));
    if (c.exit_status == 0) {
      EXPECT_EQ(copy.size(), bytes.size());
    }
  }
}

TEST(FifoDestination, IsWrittenOnceAReaderComes) {
  TempDir dir;
  const std::string bytes = AllByteValues(std::size_t{3} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadFile(fifo); });
  const CommandResult run = RunCommand({dir / "source", fifo});
  reader.join();
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.console, PlainSuccess);
  EXPECT_EQ(received, Shifted(bytes));
}

TEST(FifoDestination, ABreakEndsTheWaitForAReader) {
  TempDir dir;
  WriteFile(dir / "source", "data");
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  bool sent = false;
  const CommandResult run = RunCommand({dir / "source", fifo}, {.watch = [&](pid_t child, const CommandResult& so_far) {
                                         if (sent || so_far.console != PlainSuccess) return;
                                         if (WaitUntilInSystemCall(child, SYS_openat))
                                           sent = ::kill(child, SIGINT) == 0;
                                       }});
  ASSERT_TRUE(sent);
  EXPECT_EQ(run.exit_status, 255);
  EXPECT_EQ(run.console, PlainSuccess + "^C\n");
}

TEST(PipeSource, IsCopiedToItsEnd) {
  TempDir dir;
  // Many times what a pipe holds, so the writer is still writing while the copy runs.
  const std::string bytes = AllByteValues(std::size_t{3} * 1024 * 1024 + 5);
  const CommandResult run = RunCommand({"/dev/stdin", dir / "copy"}, {.prepare = [&] {
                                         int ends[2];
                                         if (::pipe(ends) != 0) ::_exit(126);
                                         const pid_t writer = ::fork();
                                         if (writer < 0) ::_exit(126);
                                         if (writer == 0) {
                                           ::close(ends[0]);
                                           ::_exit(WriteAll(ends[1], std::as_bytes(std::span(bytes))) == 0 ? 0 : 1);
                                         }
                                         if (::dup2(ends[0], 0) < 0) ::_exit(126);
                                         ::close(ends[0]);
                                         ::close(ends[1]);
                                       }});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.console, PlainSuccess);
  EXPECT_EQ(ReadFile(dir / "copy"), Shifted(bytes));
}

TEST(Source, IsOnlyEverRead) {
  TempDir dir;
  WriteFile(dir / "source", "watched");
  UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  ASSERT_TRUE(watch.valid());
  ASSERT_GE(::inotify_add_watch(watch.get(), (dir / "source").c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY),
            0);
  EXPECT_EQ(RunCommand({dir / "source", dir / "copy"}).exit_status, 0);
  alignas(inotify_event) char events[4096];
  const ssize_t got = ::read(watch.get(), events, sizeof events);
  ASSERT_GT(got, 0);
  uint32_t seen = 0;
  for (ssize_t at = 0; at < got;) {
    const auto* event = reinterpret_cast<const inotify_event*>(events + at);
    seen |= event->mask;
    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
  }
  EXPECT_NE(seen & IN_CLOSE_NOWRITE, 0U);
  EXPECT_EQ(seen & (IN_CLOSE_WRITE | IN_MODIFY), 0U);
}

TEST(Source, MayBeARunningProgram) {
  TempDir dir;
  const std::string program = dir / "program";
  fs::copy_file("/bin/sleep", program);
  char* const arguments[] = {const_cast<char*>("program"), const_cast<char*>("30"), nullptr};
  pid_t running = 0;
  ASSERT_EQ(::posix_spawn(&running, program.c_str(), nullptr, nullptr, arguments, nullptr), 0);
  // Until the exec is done the file is not yet busy.
  ASSERT_TRUE(WaitUntilInSystemCall(running, SYS_clock_nanosleep));

  const CommandResult run = RunCommand({program, dir / "copy"});
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadFile(dir / "copy"), Shifted(ReadFile(program)));
}

// A loop device over a file, detached again at the end.
class LoopDevice {
 public:
  // Leaves path() empty, with the reason in why_not(), when none can be made.
  explicit LoopDevice(const std::string& backing_file) {
    if (::geteuid() != 0) {
      why_not_ = "a loop device takes root";
      return;
    }
    const UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
    const int number = control.valid() ? ::ioctl(control.get(), LOOP_CTL_GET_FREE) : -1;
    if (number < 0) {
      why_not_ = std::string("no free loop device: ") + std::strerror(errno);
      return;
    }
    const std::string path = "/dev/loop" + std::to_string(number);
    device_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    const UniqueFd backing(::open(backing_file.c_str(), O_RDWR | O_CLOEXEC));
    if (!device_.valid() || !backing.valid() || ::ioctl(device_.get(), LOOP_SET_FD, backing.get()) != 0) {
      why_not_ = "cannot attach " + path + ": " + std::strerror(errno);
      return;
    }
    path_ = path;
  }
  ~LoopDevice() {
    if (!path_.empty()) ::ioctl(device_.get(), LOOP_CLR_FD, 0);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  const std::string& path() const { return path_; }
  const std::string& why_not() const { return why_not_; }

 private:
  UniqueFd device_;
  std::string path_;
  std::string why_not_;
};

TEST(SameNames, ALoopDeviceOverTheSourceIsRefused) {
  TempDir dir;
  const std::string source = dir / "source";
  const std::string bytes = AllByteValues(std::size_t{64} * 1024);
  WriteFile(source, bytes);
  const LoopDevice loop(source);
  if (loop.path().empty()) GTEST_SKIP() << loop.why_not();

  const CommandResult named = RunCommand({source, loop.path()});
  EXPECT_EQ(named.exit_status, 1);
  EXPECT_EQ(named.console, PlainSameNames);
  const CommandResult onto_output =
      RunCommand({source}, {.capture_output = false, .prepare = [&] { Redirect(1, loop.path(), O_WRONLY); }});
  EXPECT_EQ(onto_output.exit_status, 1);
  EXPECT_EQ(onto_output.console, PlainSameNames);
  EXPECT_EQ(ReadFile(source), bytes);
}

TEST(SameNames, ABindMountOfTheSourcesDirectoryIsRefused) {
  const std::string why_not = WhyNoMountNamespace();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  TempDir dir;
  const std::string source = dir / "source";
  WriteFile(source, "precious");
  fs::create_directory(dir / "mount");
  const CommandResult run =
      RunCommand({source, dir / "mount/source"}, {.prepare = [&] {
                   EnterPrivateMountNamespace();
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
  TempDir dir;
  fs::create_directory(dir / "files");
  fs::create_directory(dir / "mount");
  WriteFile(dir / "files/source", "data");
  const CommandResult run =
      RunCommand({dir / "mount/source", dir / "copy"}, {.prepare = [&] {
                   EnterPrivateMountNamespace();
                   const std::string files = dir / "files";
                   const std::string mount = dir / "mount";
                   if (::mount(files.c_str(), mount.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                       ::mount(nullptr, mount.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
                     ::_exit(126);
                   }
                 }});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.console, PlainNotFound);
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST(NotFound, AnImmutableSourceIsRefused) {
  // Not even root may write an immutable file.
  TempDir dir;
  const std::string source = dir / "source";
  WriteFile(source, "data");
  const UniqueFd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  int flags = 0;
  if (::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0)
    GTEST_SKIP() << "no file attributes here: " << std::strerror(errno);
  const int plain = flags;
  flags |= FS_IMMUTABLE_FL;
  if (::ioctl(file.get(), FS_IOC_SETFLAGS, &flags) != 0)
    GTEST_SKIP() << "cannot make a file immutable: " << std::strerror(errno);
  const CommandResult run = RunCommand({source, dir / "copy"});
  EXPECT_EQ(::ioctl(file.get(), FS_IOC_SETFLAGS, &plain), 0);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.console, PlainNotFound);
}

}  // namespace
