// End-to-end tests of the built command: real files, a pseudo-terminal for
// the console, real signals.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expected_console.h"
#include "file_io.h"
#include "gtest/gtest.h"
#include "native_file.h"
#include "run_command.h"
#include "skipped_rows.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct OutcomeCase {
  const char* name;
  std::vector<std::string> arguments;
  int exit_status;
  std::string terminal;
  std::string plain;
};

TEST(Outcomes, EachShowsItsTextsColoursAndExitStatus) {
  ScratchFolder dir;
  const std::string source = dir / "source";
  WriteFile(source, "abc");
  const std::vector<OutcomeCase> cases = {
      {"usage",
       {},
       1,
       TerminalBanner + "\r\n\a" + White("Usage: BRIMUL filetoencrypt destinationfile ") + "\r\n\r\n",
       PlainUsage},
      {"same names",
       {source, source},
       1,
       TerminalBanner + "\r\n\a" + White("Error: source and destination files must be different.") + "\r\n\r\n",
       PlainSameNames},
      {"not found",
       {dir / "missing", dir / "out"},
       1,
       TerminalBanner + "\a\r\n" + White("Error:") + Grey(" File not found. Check your directory.") + "\r\n",
       PlainNotFound},
      {"an empty name alone is no file",
       {""},
       1,
       TerminalBanner + "\a\r\n" + White("Error:") + Grey(" File not found. Check your directory.") + "\r\n",
       PlainNotFound},
      {"success", {source, dir / "copy"}, 0, TerminalSuccess, PlainSuccess},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Of a known width, so that only the copy being short keeps a progress line away.
    const CommandResult on_terminal = RunCommand(c.arguments, {.terminal = true, .columns = 80});
    EXPECT_EQ(on_terminal.console, c.terminal);
    EXPECT_EQ(on_terminal.exit_status, c.exit_status);
    EXPECT_EQ(on_terminal.output, "");

    const CommandResult plain = RunCommand(c.arguments);
    EXPECT_EQ(plain.console, c.plain);
    EXPECT_EQ(plain.exit_status, c.exit_status);
    EXPECT_EQ(plain.output, "");
  }
  EXPECT_EQ(ReadFile(dir / "copy"), Shifted("abc"));
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(Outcomes, ArgumentsAreNamesOnly) {
  ScratchFolder dir;
  WriteFile(dir / "source", "x");
  // No options: a leading dash is part of a file name.
  EXPECT_EQ(RunCommand({"--help"}).console, PlainNotFound);
  // Arguments after the second are ignored.
  const CommandResult extra = RunCommand({dir / "source", dir / "copy", dir / "third"});
  EXPECT_EQ(extra.exit_status, 0);
  EXPECT_EQ(ReadFile(dir / "copy"), Shifted("x"));
  EXPECT_FALSE(fs::exists(dir / "third"));
}

struct CopyCase {
  const char* name;
  std::string source;
  std::optional<std::string> existing_destination;
};

TEST(Copy, DestinationIsTheSourceLoweredByTheShift) {
  const std::vector<CopyCase> cases = {
      {"empty source", "", std::nullopt},
      {"one byte below the shift wraps", std::string(1, '\x01'), std::nullopt},
      {"every byte value over several buffers", AllByteValues(300 * 1024 + 7), std::nullopt},
      {"longer destination is cut", "short", std::string(10000, 'z')},
      {"empty destination", "short", ""},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    WriteFile(dir / "source", c.source);
    if (c.existing_destination) WriteFile(dir / "copy", *c.existing_destination);
    const CommandResult run = RunCommand({dir / "source", dir / "copy"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.console, PlainSuccess);
    ASSERT_TRUE(fs::exists(dir / "copy"));
    EXPECT_EQ(ReadFile(dir / "copy"), Shifted(c.source));
    EXPECT_EQ(ReadFile(dir / "source"), c.source);
  }
}

TEST(Copy, OneArgumentSendsOnlyTheBytesToStandardOutput) {
  ScratchFolder dir;
  const std::string bytes = AllByteValues(70000);
  WriteFile(dir / "source", bytes);

  const CommandResult to_pipe = RunCommand({dir / "source"}, {.terminal = true});
  EXPECT_EQ(to_pipe.exit_status, 0);
  EXPECT_EQ(to_pipe.output, Shifted(bytes));

  const std::string captured = dir / "captured";
  const CommandResult to_file =
      RunCommand({dir / "source"},
                 {.capture_output = false, .prepare = [&] { Redirect(1, captured, O_WRONLY | O_CREAT | O_TRUNC); }});
  EXPECT_EQ(to_file.exit_status, 0);
  EXPECT_EQ(to_file.console, PlainSuccess);
  EXPECT_EQ(ReadFile(captured), Shifted(bytes));
}

TEST(Copy, ANameThatLeadsToAnOpenFileIsThatFile) {
  ScratchFolder dir;
  const std::string bytes = AllByteValues(5000);
  WriteFile(dir / "source", bytes);
  for (const char* name : {"/dev/stdout", "/dev/fd/1"}) {
    SCOPED_TRACE(name);
    const CommandResult run = RunCommand({dir / "source", name});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.console, PlainSuccess);
    EXPECT_TRUE(run.output == Shifted(bytes)) << "standard output did not take the copy";
  }
  // An open file whose name was removed: its descriptor's name leads to it alone.
  const std::string victim = dir / "victim";
  const NativeFile open_file(::open(victim.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(open_file.valid());
  ASSERT_EQ(::unlink(victim.c_str()), 0);
  const std::string held = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(open_file.get());
  const CommandResult run = RunCommand({dir / "source", "/dev/fd/7"}, {.prepare = [&] { Redirect(7, held, O_RDWR); }});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.console, PlainSuccess);
  std::string written(bytes.size() + 1, '\0');
  const ssize_t got = ::pread(open_file.get(), written.data(), written.size(), 0);
  written.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  EXPECT_TRUE(written == Shifted(bytes)) << "the open file did not take the copy";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "a file was made beside the source";
}

TEST(Copy, ANonBlockingStandardOutputIsWaitedFor) {
  ScratchFolder dir;
  // Far more than the pipe holds, so writes find it full.
  const std::string bytes = AllByteValues(std::size_t{8} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  const CommandResult run = RunCommand({dir / "source"}, {.prepare = [] {
                                         if (::fcntl(1, F_SETFL, O_NONBLOCK) != 0) ::_exit(126);
                                       }});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.console, PlainSuccess);
  EXPECT_EQ(run.output, Shifted(bytes));
}

TEST(Copy, AFifoWithNoWriterOrADeviceGivesAnEmptyCopyWithoutWaiting) {
  ScratchFolder dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  // A FIFO never waits for a writer, and an endless device is never read.
  for (const std::string& source : {dir / "fifo", std::string("/dev/zero")}) {
    SCOPED_TRACE(source);
    const CommandResult run = RunCommand({source, dir / "copy"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.console, PlainSuccess);
    EXPECT_EQ(ReadFile(dir / "copy"), "");
  }
}

TEST(Copy, ClosedStandardStreamsNeverReachTheSource) {
  ScratchFolder dir;
  const std::string bytes = "the source must stay as it is";
  WriteFile(dir / "source", bytes);

  const CommandResult no_console = RunCommand({dir / "source", dir / "copy"}, {.prepare = [] { ::close(2); }});
  EXPECT_EQ(no_console.exit_status, 0);
  EXPECT_EQ(ReadFile(dir / "copy"), Shifted(bytes));
  EXPECT_EQ(ReadFile(dir / "source"), bytes);

  // Whatever names it, a closed standard output takes no copy.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{dir / "source"}, {dir / "source", "/dev/stdout"}, {dir / "source", "/dev/fd/1"}}) {
    SCOPED_TRACE(arguments.size() == 1 ? "one argument" : arguments[1]);
    const CommandResult no_output = RunCommand(arguments, {.capture_output = false, .prepare = [] { ::close(1); }});
    EXPECT_EQ(no_output.exit_status, 1);
    EXPECT_EQ(no_output.console, PlainWriteFailed);
    EXPECT_EQ(ReadFile(dir / "source"), bytes);
  }
}

struct SameNamesCase {
  const char* name;
  std::string destination;
};

TEST(SameNames, AnotherNameOfTheSourceIsRefused) {
  ScratchFolder dir;
  fs::create_directory(dir / "sub");
  const std::string source = dir / "source";
  WriteFile(source, "precious");
  fs::create_symlink(source, dir / "symlink");
  fs::create_hard_link(source, dir / "hardlink");
  const std::vector<SameNamesCase> cases = {
      {"equal text", source},
      {"dot prefix", (dir.path() / "." / "source").string()},
      {"through a parent", (dir.path() / "sub" / ".." / "source").string()},
      {"symbolic link", dir / "symlink"},
      {"hard link", dir / "hardlink"},
  };
  for (const SameNamesCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult run = RunCommand({source, c.destination});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.console, PlainSameNames);
    EXPECT_EQ(ReadFile(source), "precious");
  }
  // A relative name against an absolute one.
  const CommandResult relative = RunCommand({"source", source}, {.prepare = [&] {
                                              if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
                                            }});
  EXPECT_EQ(relative.console, PlainSameNames);
  EXPECT_EQ(ReadFile(source), "precious");
  // Equal texts need no file at all, and none is made.
  EXPECT_EQ(RunCommand({dir / "missing", dir / "missing"}).console, PlainSameNames);
  EXPECT_EQ(RunCommand({"", ""}).console, PlainSameNames);
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // Two files alike in name and content are still two files.
  WriteFile(dir / "sub/source", "precious");
  EXPECT_EQ(RunCommand({source, dir / "sub/source"}).exit_status, 0);
}

struct ConsoleInFilesCase {
  const char* name;
  std::vector<std::string> arguments;
  std::function<void()> redirect;
  int exit_status;
  const char* copy;  // the file that holds the copy, or none
};

TEST(Console, NeverWritesIntoTheSourceOrTheCopy) {
  ScratchFolder dir;
  const std::string source = dir / "source";
  const std::string bytes = AllByteValues(5000);
  const std::string out = dir / "out";
  const std::string log = dir / "log";
  const int made = O_WRONLY | O_CREAT | O_TRUNC;
  const std::vector<ConsoleInFilesCase> cases = {
      {"standard error appended to the source",
       {source, out},
       [&] { Redirect(2, source, O_WRONLY | O_APPEND); },
       0,
       "out"},
      {"standard error onto the named copy", {source, out}, [&] { Redirect(2, out, made); }, 0, "out"},
      {"standard error onto standard output as the copy",
       {source},
       [&] {
         Redirect(1, log, made);
         if (::dup2(1, 2) < 0) ::_exit(126);
       },
       0,
       "log"},
      {"not found, standard error onto standard output",
       {dir / "missing"},
       [&] {
         Redirect(1, log, made);
         if (::dup2(1, 2) < 0) ::_exit(126);
       },
       1,
       nullptr},
  };
  for (const ConsoleInFilesCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(source, bytes);
    fs::remove(out);
    fs::remove(log);
    const CommandResult run = RunCommand(c.arguments, {.capture_output = false, .prepare = c.redirect});
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_TRUE(ReadFile(source) == bytes) << "the source was changed";
    if (c.copy) {
      EXPECT_TRUE(ReadFile(dir / c.copy) == Shifted(bytes)) << "the copy holds more than the shifted source";
    } else {
      EXPECT_EQ(ReadFile(log), "");
    }
  }
}

TEST(SameNames, StandardOutputOntoTheSourceIsRefused) {
  for (const int flags : {O_WRONLY | O_APPEND, O_RDWR}) {
    SCOPED_TRACE(flags);
    ScratchFolder dir;
    const std::string source = dir / "source";
    WriteFile(source, "precious");
    const CommandResult run =
        RunCommand({source}, {.capture_output = false, .prepare = [&] { Redirect(1, source, flags); }});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.console, PlainSameNames);
    EXPECT_EQ(ReadFile(source), "precious");
  }
}

TEST(NotFound, ASourceThatCannotBeOpenedForWritingIsRefused) {
  ScratchFolder dir;
  fs::create_directory(dir / "directory");
  WriteFile(dir / "read-only", "data");
  fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  for (const std::string& source : {dir / "missing", dir / "directory", dir / "read-only"}) {
    SCOPED_TRACE(source);
    const CommandResult run = RunCommand({source, dir / "copy"}, {.prepare = DropPrivileges});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.console, PlainNotFound);
    EXPECT_FALSE(fs::exists(dir / "copy"));
  }
}

// A Unix socket bound at path, open to everyone, which an open by name
// refuses (ENXIO, as a FIFO without a reader does).
NativeFile BoundSocket(const std::string& path) {
  NativeFile socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!socket.valid() || path.size() >= sizeof address.sun_path) return {};
  path.copy(address.sun_path, path.size());
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0666) != 0) {
    return {};
  }
  return socket;
}

TEST(NotFound, ASocketCannotBeOpenedByName) {
  ScratchFolder dir;
  const std::string socket_path = dir / "socket";
  const NativeFile socket = BoundSocket(socket_path);
  ASSERT_TRUE(socket.valid());
  const CommandResult run = RunCommand({socket_path, dir / "copy"});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.console, PlainNotFound);
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

struct WriteFailureCase {
  const char* name;
  std::vector<std::string> arguments;
  std::function<void()> prepare;
};

TEST(WriteFailure, IsReportedAndEndsWithStatusOne) {
  ScratchFolder dir;
  const std::string source = dir / "source";
  WriteFile(source, "data");
  fs::permissions(source, fs::perms::all);
  fs::create_directory(dir / "directory");
  WriteFile(dir / "read-only", "kept");
  fs::permissions(dir / "read-only", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const NativeFile socket = BoundSocket(dir / "socket");
  ASSERT_TRUE(socket.valid());
  const std::vector<WriteFailureCase> cases = {
      {"full disk", {source, "/dev/full"}, {}},
      {"missing directory", {source, dir / "no/such/copy"}, {}},
      {"a directory", {source, dir / "directory"}, {}},
      {"read-only file", {source, dir / "read-only"}, DropPrivileges},
      // No reader can come, so no wait is made for one.
      {"a socket", {source, dir / "socket"}, {}},
      {"full standard output", {source}, [] { Redirect(1, "/dev/full", O_WRONLY); }},
      // An unset variable, say: a name no file can have, not standard output.
      {"empty second argument", {source, ""}, {}},
  };
  for (const WriteFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult run = RunCommand(c.arguments, {.prepare = c.prepare});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.console, PlainWriteFailed);
    EXPECT_EQ(run.output, "");
  }
  EXPECT_FALSE(fs::exists(dir / "no"));
  EXPECT_TRUE(fs::is_empty(dir / "directory"));
  EXPECT_EQ(ReadFile(dir / "read-only"), "kept");
  EXPECT_EQ(ReadFile(source), "data");

  const CommandResult on_terminal = RunCommand({source, "/dev/full"}, {.terminal = true});
  EXPECT_EQ(on_terminal.console,
            TerminalSuccess + White("Error:") + Grey(" Could not write the destination file.") + "\r\n");
}

// Reads standard output slowly, so that the command waits in its writes.
void ReadSlowly(std::string_view /*chunk*/) {
  const timespec pause{.tv_sec = 0, .tv_nsec = 15'000'000};
  ::nanosleep(&pause, nullptr);
}

// Sends SIGINT once, as soon as the bell has rung, and records that it did.
std::function<void(pid_t, const CommandResult&)> InterruptAtTheBell(bool& sent) {
  return [&sent](pid_t child, const CommandResult& so_far) {
    if (!sent && so_far.console.find('\a') != std::string::npos) sent = ::kill(child, SIGINT) == 0;
  };
}

TEST(Break, DuringTheSuccessBeepEndsTheRunBeforeTheCopy) {
  ScratchFolder dir;
  WriteFile(dir / "source", "data");
  bool sent = false;
  const CommandResult run =
      RunCommand({dir / "source", dir / "copy"}, {.terminal = true, .watch = InterruptAtTheBell(sent)});
  ASSERT_TRUE(sent);
  EXPECT_EQ(run.exit_status, 255);
  EXPECT_EQ(run.console, TerminalBanner + "\a\r\n" + White("^C") + "\r\n");
  EXPECT_FALSE(fs::exists(dir / "copy"));
}

TEST(Break, IgnoredAtStartStaysIgnored) {
  // As in a background job of a shell without job control.
  ScratchFolder dir;
  WriteFile(dir / "source", "data");
  bool sent = false;
  const CommandResult run =
      RunCommand({dir / "source", dir / "copy"},
                 {.terminal = true, .prepare = [] { ::signal(SIGINT, SIG_IGN); }, .watch = InterruptAtTheBell(sent)});
  ASSERT_TRUE(sent);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(ReadFile(dir / "copy"), Shifted("data"));
}

// In a child: standard input becomes a pipe from a writer of its own, which
// ignores SIGINT as a writer in another session would. It writes bytes, then
// either closes the pipe or holds it open, with nothing more, until the
// command has ended (ten seconds at most).
void FeedStandardInput(const std::string& bytes, bool hold_open) {
  int ends[2];
  if (::pipe(ends) != 0) ::_exit(126);
  const pid_t command = ::getpid();
  const pid_t writer = ::fork();
  if (writer < 0) ::_exit(126);
  if (writer == 0) {
    ::signal(SIGINT, SIG_IGN);
    // Only the command may hold the test's pipes open.
    ::close(1);
    ::close(2);
    ::close(ends[0]);
    if (!WriteAll(ends[1], std::as_bytes(std::span(bytes))).ok()) ::_exit(1);
    const timespec pause{.tv_sec = 0, .tv_nsec = 10'000'000};
    for (int waited = 0; hold_open && ::getppid() == command && waited < 1000; ++waited) ::nanosleep(&pause, nullptr);
    ::_exit(0);
  }
  if (::dup2(ends[0], 0) < 0) ::_exit(126);
  ::close(ends[0]);
  ::close(ends[1]);
}

struct BreakCase {
  const char* name;
  std::vector<std::string> arguments;
  std::function<void()> prepare;
  const std::string& stream;  // what the source holds or its writer writes
  std::size_t break_after;    // bytes of the copy seen before the break is sent
  bool read_slowly;
  std::size_t output_limit;
  std::string console;
  bool whole;  // the whole stream is copied, or only a part of it
};

TEST(Break, EndsTheCopyWhereItsSourceAllows) {
  ScratchFolder dir;
  // Far more than a pipe holds, so the copy is still running when the break comes.
  const std::string file = AllByteValues(std::size_t{8} * 1024 * 1024);
  WriteFile(dir / "source", file);
  const std::string burst = AllByteValues(100'000);
  const std::vector<BreakCase> cases = {
      // A source with a size is copied to its end, then the break is taken.
      {"a file, during a write", {dir / "source"}, {}, file, 1, false, 0, PlainSuccess + "^C\n", true},
      // The failure is told whole before the break.
      {"a file, during a failing copy",
       {dir / "source"},
       [] { ::signal(SIGPIPE, SIG_IGN); },
       file,
       1,
       false,
       1,
       PlainWriteFailed + "^C\n",
       false},
      // A source with no size may never end: the break ends its copy at once,
      // with every byte read written.
      {"a pipe, during a read",
       {"/dev/stdin"},
       [&] { FeedStandardInput(burst, true); },
       burst,
       burst.size(),
       false,
       0,
       PlainSuccess + "^C\n",
       true},
      {"a pipe, during a write",
       {"/dev/stdin"},
       [&] { FeedStandardInput(file, false); },
       file,
       1,
       true,
       0,
       PlainSuccess + "^C\n",
       false},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool sent = false;
    std::string output;
    const CommandResult run = RunCommand(c.arguments, {.prepare = c.prepare,
                                                       .output_limit = c.output_limit,
                                                       .take_output =
                                                           [&](std::string_view chunk) {
                                                             output += chunk;
                                                             if (c.read_slowly) ReadSlowly(chunk);
                                                           },
                                                       .watch =
                                                           [&](pid_t child, const CommandResult& /*so_far*/) {
                                                             if (!sent && output.size() >= c.break_after)
                                                               sent = ::kill(child, SIGINT) == 0;
                                                           }});
    ASSERT_TRUE(sent);
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(run.console, c.console);
    ASSERT_LE(output.size(), c.stream.size());
    EXPECT_TRUE(output == Shifted(c.stream.substr(0, output.size()))) << "not a shifted prefix of the source";
    EXPECT_EQ(output.size() == c.stream.size(), c.whole) << output.size() << " bytes copied";
  }
}

struct KernelFileCase {
  const char* name;
  std::string path;
  // Puts known contents there, in the child, or leaves them as they are.
  std::function<void()> prepare;
  // What it then holds; none for what it reads as now.
  std::optional<std::string> contents;
};

TEST(Copy, AKernelFileIsReadToItsEnd) {
  // The kernel's files say they are empty, or a page long, whatever they
  // hold; the source check asks that their owner may write them.
  const std::vector<KernelFileCase> cases = {
      {"a proc file that says it is empty", "/proc/self/oom_score_adj",
       [] {
         const int file = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
         if (file < 0 || ::write(file, "7", 1) != 1) ::_exit(126);
         ::close(file);
       },
       "7\n"},
      {"a sysfs attribute that says it is a page", "/sys/class/net/lo/mtu", [] {}, std::nullopt},
  };
  SkippedRows skipped;
  for (const KernelFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (::access(c.path.c_str(), R_OK | W_OK) != 0) {
      skipped.Skip(c.name, c.path + ": " + std::strerror(errno) + " (its owner, root, may write it)");
      continue;
    }
    ScratchFolder dir;
    const CommandResult run = RunCommand({c.path, dir / "copy"}, {.prepare = c.prepare});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.console, PlainSuccess);
    EXPECT_EQ(ReadFile(dir / "copy"), Shifted(c.contents.value_or(ReadFile(c.path))));
  }
  if (skipped.All(cases.size())) GTEST_SKIP() << skipped.reasons();
}

}  // namespace
