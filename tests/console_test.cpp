// End-to-end tests of the console on a pseudo-terminal: what a terminal shows
// after a break and during a long copy.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "expected_console.h"
#include "gtest/gtest.h"
#include "run_command.h"
#include "screen.h"
#include "test_files.h"

namespace {

constexpr char InterruptKey = '\x03';  // Ctrl-C, the terminal's INTR character

const std::string EraseToEnd = "\x1b[K";

// How a break is made: the key on the terminal, or a signal from a program.
enum class BreakBy { Key, Kill };

void Interrupt(BreakBy by, pid_t child, const CommandResult& so_far) {
  if (by == BreakBy::Key) {
    ASSERT_EQ(::write(so_far.keyboard, &InterruptKey, 1), 1);
  } else {
    ASSERT_EQ(::kill(child, SIGINT), 0);
  }
}

// The screen of a run that shows rows, then has its cursor at the start of
// the line after them.
Screen ScreenOf(std::vector<std::string> rows) {
  Screen screen;
  screen.row = rows.size();
  rows.emplace_back();
  screen.lines = std::move(rows);
  return screen;
}

// Trailing blanks show as nothing, so the banner's last one is not seen.
const std::vector<std::string> SuccessRows = {
    "", "File Encryptor . Done by ._.Quelty._.", "", "", "YEAH!! Your file is now encrypted...........",
};

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// The progress frames drawn after the success line: the text of each "\r...CSI K".
std::vector<std::string> ProgressFrames(const std::string& console) {
  std::vector<std::string> frames;
  const std::size_t after = console.find(TerminalSuccess);
  if (after == std::string::npos) return frames;
  const std::string_view rest = std::string_view(console).substr(after + TerminalSuccess.size());
  for (std::size_t at = rest.find('\r'); at != std::string_view::npos; at = rest.find('\r', at + 1)) {
    const std::size_t end = rest.find(EraseToEnd, at);
    if (end == std::string_view::npos) break;
    if (end > at + 1) frames.emplace_back(rest.substr(at + 1, end - at - 1));
  }
  return frames;
}

// Reads standard output slowly, so that the copy lasts a few seconds.
void ReadSlowly(std::string_view /*chunk*/) {
  const timespec pause{.tv_sec = 0, .tv_nsec = 15'000'000};
  ::nanosleep(&pause, nullptr);
}

struct BreakCase {
  const char* name;
  BreakBy by;
  bool during_copy;  // otherwise during the success beep
  Screen screen;
};

TEST(BreakEcho, OneCaretCIsShownWhoeverSentTheBreak) {
  TempDir dir;
  // Far more than a pipe holds, so the copy is still running when the break comes.
  const std::string bytes = AllByteValues(std::size_t{4} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  const std::string& banner = SuccessRows[1];
  std::vector<std::string> copy_interrupted = SuccessRows;
  copy_interrupted.emplace_back("^C");
  const std::vector<BreakCase> cases = {
      // The terminal echoes the key where the cursor stands: on the empty line the beep comes before.
      {"key during the beep", BreakBy::Key, false, ScreenOf({"", banner, "", "^C", ""})},
      {"kill during the beep", BreakBy::Kill, false, ScreenOf({"", banner, "", "", "^C"})},
      {"key during the copy", BreakBy::Key, true, ScreenOf(copy_interrupted)},
      {"kill during the copy", BreakBy::Kill, true, ScreenOf(copy_interrupted)},
  };
  for (const BreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool sent = false;
    std::vector<std::string> arguments = {dir / "source"};
    if (!c.during_copy) arguments.push_back(dir / "copy");
    const CommandResult run = RunCommand(
        arguments, {.terminal = true, .columns = 80, .watch = [&](pid_t child, const CommandResult& so_far) {
                      const bool ready = c.during_copy ? so_far.console == TerminalSuccess && !so_far.output.empty()
                                                       : so_far.console.ends_with('\a');
                      if (sent || !ready) return;
                      Interrupt(c.by, child, so_far);
                      sent = true;
                    }});
    ASSERT_TRUE(sent);
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(Count(run.console, "^C"), 1U);
    const Screen screen = Replay(run.console);
    EXPECT_EQ(screen, c.screen);
    if (c.during_copy) {
      EXPECT_EQ(run.output, Shifted(bytes));
    }
  }
}

struct ProgressCase {
  const char* name;
  unsigned short columns;
  bool shown;
};

TEST(Progress, ALongCopyShowsItsProgressAndLeavesTheScreenAsAShortOne) {
  TempDir dir;
  const std::string bytes = AllByteValues(std::size_t{8} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  const std::vector<ProgressCase> cases = {
      {"80 columns", 80, true},
      {"50 columns", 50, true},
      {"too narrow", 15, false},
      {"width unknown", 0, false},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t received = 0;
    const CommandResult run = RunCommand(
        {dir / "source"}, {.terminal = true, .columns = c.columns, .take_output = [&](std::string_view chunk) {
                             received += chunk.size();
                             ReadSlowly(chunk);
                           }});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(received, bytes.size());
    const Screen screen = Replay(run.console);
    EXPECT_EQ(screen, ScreenOf(SuccessRows));
    const std::vector<std::string> frames = ProgressFrames(run.console);
    if (!c.shown) {
      EXPECT_EQ(run.console, TerminalSuccess);
      continue;
    }
    ASSERT_FALSE(frames.empty());
    // At most five a second, over a copy of a few seconds.
    EXPECT_LE(frames.size(), 20U);
    for (const std::string& frame : frames) {
      EXPECT_LT(frame.size(), std::size_t{c.columns}) << frame;
      EXPECT_NE(frame.find("% "), std::string::npos) << frame;
    }
    EXPECT_NE(frames.front().find(" of 8.0 MiB"), std::string::npos) << frames.front();
  }
}

TEST(Progress, SaysThatABreakWillEndTheRunAfterTheCopy) {
  TempDir dir;
  const std::string bytes = AllByteValues(std::size_t{10} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  std::vector<std::string> interrupted = SuccessRows;
  interrupted.emplace_back("^C");
  for (const BreakBy by : {BreakBy::Key, BreakBy::Kill}) {
    SCOPED_TRACE(by == BreakBy::Key ? "key" : "kill");
    bool sent = false;
    const CommandResult run = RunCommand({dir / "source"}, {.terminal = true,
                                                            .columns = 120,
                                                            .take_output = ReadSlowly,
                                                            .watch = [&](pid_t child, const CommandResult& so_far) {
                                                              if (sent || ProgressFrames(so_far.console).empty())
                                                                return;
                                                              Interrupt(by, child, so_far);
                                                              sent = true;
                                                            }});
    ASSERT_TRUE(sent);
    EXPECT_EQ(run.exit_status, 255);
    const std::vector<std::string> frames = ProgressFrames(run.console);
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(), [](const std::string& frame) {
      return frame.ends_with("  finishing the copy, then stopping");
    }));
    const Screen screen = Replay(run.console);
    EXPECT_EQ(screen, ScreenOf(interrupted));
  }
}

struct ReaderGoneCase {
  const char* name;
  bool pipe_signal_ignored;
  int signal;
  int exit_status;
  std::vector<std::string> rows;
};

TEST(Progress, IsErasedWhenTheReaderGoesAway) {
  TempDir dir;
  WriteFile(dir / "source", AllByteValues(std::size_t{32} * 1024 * 1024));
  std::vector<std::string> failed = SuccessRows;
  failed.emplace_back("Error: Could not write the destination file.");
  const std::vector<ReaderGoneCase> cases = {
      {"ended by SIGPIPE, as cat is", false, SIGPIPE, -1, SuccessRows},
      {"SIGPIPE ignored: reported", true, 0, 1, failed},
  };
  for (const ReaderGoneCase& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult run = RunCommand({dir / "source"}, {.terminal = true,
                                                            .columns = 80,
                                                            .prepare =
                                                                [&] {
                                                                  if (c.pipe_signal_ignored) ::signal(SIGPIPE, SIG_IGN);
                                                                },
                                                            // About two seconds of slow reading, then gone.
                                                            .output_limit = std::size_t{6} * 1024 * 1024,
                                                            .take_output = ReadSlowly});
    EXPECT_EQ(run.signal, c.signal);
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_FALSE(ProgressFrames(run.console).empty());
    EXPECT_EQ(Replay(run.console), ScreenOf(c.rows));
  }
}

}  // namespace
