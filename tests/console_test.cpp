// End-to-end tests of the console on a pseudo-terminal: what a terminal shows
// after a break and during a long copy.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "copy_loop.h"
#include "emulator.h"
#include "expected_console.h"
#include "gtest/gtest.h"
#include "native_file.h"
#include "processes.h"
#include "run_command.h"
#include "screen.h"
#include "skipped_rows.h"
#include "terminal_afterwards.h"
#include "test_files.h"

namespace {

constexpr char InterruptKey = '\x03';  // Ctrl-C, the terminal's INTR character
constexpr char Hold = '\x13';          // Ctrl-S, which holds the terminal's output
constexpr char LetGo = '\x11';         // Ctrl-Q, which lets it go

// From the cursor to the end of the screen, where a frame may have spread.
const std::string EraseToEnd = "\x1b[J";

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

// The progress frames drawn after the success line: the text of each "\r...CSI J".
std::vector<std::string> ProgressFrames(const std::string& console) {
  std::vector<std::string> frames;
  const std::size_t after = console.find(TerminalSuccess);
  if (after == std::string::npos) return frames;
  const std::string_view rest = std::string_view(console).substr(after + TerminalSuccess.size());
  for (std::size_t at = rest.find('\r'); at != std::string_view::npos; at = rest.find('\r', at + 1)) {
    const std::size_t end = rest.find(EraseToEnd, at);
    if (end == std::string_view::npos) break;
    const std::string_view frame = rest.substr(at + 1, end - at - 1);
    if (!frame.empty() && frame.find('\r') == std::string_view::npos) frames.emplace_back(frame);
  }
  return frames;
}

// Reads standard output slowly, so that the copy lasts a few seconds.
void ReadSlowly(std::string_view /*chunk*/) {
  const timespec pause{.tv_sec = 0, .tv_nsec = 15'000'000};
  ::nanosleep(&pause, nullptr);
}

// Copies source to a slowly read standard output, on a terminal columns
// wide, and acts on it once, when its first progress frame shows. Tells in
// acted whether that came.
CommandResult RunUntilAFrameShows(const std::string& source, unsigned short columns,
                                  const std::function<void(pid_t child, const CommandResult& so_far)>& act,
                                  bool& acted) {
  acted = false;
  return RunCommand({source}, {.terminal = true,
                               .columns = columns,
                               .take_output = ReadSlowly,
                               .watch = [&](pid_t child, const CommandResult& so_far) {
                                 if (acted || ProgressFrames(so_far.console).empty()) return;
                                 act(child, so_far);
                                 acted = true;
                               }});
}

struct BreakCase {
  const char* name;
  BreakBy by;
  bool during_copy;  // otherwise during the success beep
  Screen screen;
};

TEST(BreakEcho, OneCaretCIsShownWhoeverSentTheBreak) {
  ScratchFolder dir;
  // Far more than a pipe holds, so the copy is still running when the break comes.
  const std::string bytes = AllByteValues(std::size_t{4} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  const std::string& banner = SuccessRows[1];
  std::vector<std::string> copy_interrupted = SuccessRows;
  copy_interrupted.emplace_back("^C");
  const std::vector<BreakCase> cases = {
      // The terminal echoes the key where the cursor stands; the command erases it and shows its own.
      {"key during the beep", BreakBy::Key, false, ScreenOf({"", banner, "", "", "^C"})},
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
  // What each frame must be narrower than.
  std::size_t width;
  std::vector<std::string> environment = {};
};

TEST(Progress, ALongCopyShowsItsProgressAndLeavesTheScreenAsAShortOne) {
  ScratchFolder dir;
  const std::string bytes = AllByteValues(std::size_t{8} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  const std::vector<ProgressCase> cases = {
      {"80 columns", 80, true, 80},
      {"50 columns", 50, true, 50},
      {"too narrow", 15, false, 15},
      // A size of 0 x 0 says nothing of the width: the entry's own, 80 for xterm.
      {"width unknown", 0, true, 80},
      // COLUMNS stands in for a size that says nothing, and for no other.
      {"width unknown, COLUMNS=40", 0, true, 40, {"COLUMNS=40"}},
      {"50 columns, COLUMNS=200", 50, true, 50, {"COLUMNS=200"}},
  };
  for (const ProgressCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t received = 0;
    const auto started = std::chrono::steady_clock::now();
    const CommandResult run = RunCommand({dir / "source"}, {.terminal = true,
                                                            .columns = c.columns,
                                                            .environment = c.environment,
                                                            .take_output = [&](std::string_view chunk) {
                                                              received += chunk.size();
                                                              ReadSlowly(chunk);
                                                            }});
    const std::chrono::duration<double> lasted = std::chrono::steady_clock::now() - started;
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
    // None in the first second, then at most one each 200 ms, however long the copy lasts.
    EXPECT_LE(static_cast<double>(frames.size()), 1 + (lasted.count() - 1) * 5) << lasted.count() << " s";
    for (const std::string& frame : frames) {
      EXPECT_LT(frame.size(), c.width) << frame;
      EXPECT_NE(frame.find("% "), std::string::npos) << frame;
    }
    EXPECT_NE(frames.front().find(" of 8.0 MiB"), std::string::npos) << frames.front();
  }
}

TEST(Progress, ATerminalThatIsHeldNeverHoldsTheCopy) {
  ScratchFolder dir;
  const std::string bytes = AllByteValues(std::size_t{24} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  // Held once a frame shows, and let go once the copy has gone on by a third
  // of the source; or, should it never get so far, when the test gives up.
  std::mutex lock;
  std::condition_variable changed;
  int keyboard = -1;
  bool held = false;
  bool let_go = false;
  bool went_on = false;
  std::size_t received = 0;
  std::size_t received_when_held = 0;
  const auto let_it_go = [&] {
    if (let_go) return;
    let_go = true;
    EXPECT_EQ(::write(keyboard, &LetGo, 1), 1);
    changed.notify_all();
  };
  std::thread giving_up([&] {
    std::unique_lock<std::mutex> waiting(lock);
    if (!changed.wait_for(waiting, std::chrono::seconds(60), [&] { return let_go; }) && held) let_it_go();
  });
  const CommandResult run =
      RunCommand({dir / "source"}, {.terminal = true,
                                    .columns = 80,
                                    .take_output =
                                        [&](std::string_view chunk) {
                                          const std::lock_guard<std::mutex> guard(lock);
                                          received += chunk.size();
                                          if (held && !let_go && received >= received_when_held + bytes.size() / 3) {
                                            went_on = true;
                                            let_it_go();
                                          }
                                          ReadSlowly(chunk);
                                        },
                                    .watch =
                                        [&](pid_t, const CommandResult& so_far) {
                                          const std::lock_guard<std::mutex> guard(lock);
                                          if (held || ProgressFrames(so_far.console).empty()) return;
                                          keyboard = so_far.keyboard;
                                          ASSERT_EQ(::write(keyboard, &Hold, 1), 1);
                                          held = true;
                                          received_when_held = received;
                                        }});
  {
    const std::lock_guard<std::mutex> guard(lock);
    let_go = true;
    changed.notify_all();
  }
  giving_up.join();
  ASSERT_TRUE(held) << "no frame showed";
  EXPECT_TRUE(went_on) << "the copy stopped while the terminal was held";
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(received, bytes.size());
  EXPECT_EQ(Replay(run.console), ScreenOf(SuccessRows));
}

// Waits until the terminal whose keyboard is given holds its output (Ctrl-S
// takes effect once the terminal has read it): a write that does not wait
// is refused then. Returns false if it did not hold within a minute.
bool WaitUntilHeld(int keyboard) {
  std::array<char, 64> name{};
  if (::ptsname_r(keyboard, name.data(), name.size()) != 0) return false;
  const NativeFile terminal(::open(name.data(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  for (int tries = 0; terminal.valid() && tries < 6000; ++tries) {
    // A byte the screen shows as nothing, while it is not held yet.
    if (::write(terminal.get(), "", 1) < 0 && errno == EAGAIN) return true;
    const timespec pause{.tv_sec = 0, .tv_nsec = 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

// What the run writes on its way out of a signal waits for no terminal: on
// one held with Ctrl-S, a signal that ends the run ends it.
TEST(Progress, ASignalEndsTheRunOnATerminalThatIsHeld) {
  ScratchFolder dir;
  WriteFile(dir / "source", AllByteValues(std::size_t{24} * 1024 * 1024));
  // Should the run not end while held, it is let go when the test gives up, so that it ends.
  std::mutex lock;
  std::condition_variable changed;
  int keyboard = -1;
  bool over = false;
  bool let_go = false;
  std::thread giving_up([&] {
    std::unique_lock<std::mutex> waiting(lock);
    if (!changed.wait_for(waiting, std::chrono::seconds(60), [&] { return over; }) && keyboard >= 0) {
      let_go = ::write(keyboard, &LetGo, 1) == 1;
    }
  });
  bool sent = false;
  const auto hold_and_end = [&](pid_t child, const CommandResult& so_far) {
    if (sent || ProgressFrames(so_far.console).empty()) return;
    sent = true;
    {
      const std::lock_guard<std::mutex> guard(lock);
      keyboard = so_far.keyboard;
    }
    ASSERT_EQ(::write(so_far.keyboard, &Hold, 1), 1);
    ASSERT_TRUE(WaitUntilHeld(so_far.keyboard));
    ASSERT_EQ(::kill(child, SIGTERM), 0);
  };
  const CommandResult run =
      RunCommand({dir / "source"}, {.terminal = true, .columns = 80, .take_output = ReadSlowly, .watch = hold_and_end});
  {
    const std::lock_guard<std::mutex> guard(lock);
    over = true;
    changed.notify_all();
  }
  giving_up.join();
  ASSERT_TRUE(sent) << "no frame showed";
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_FALSE(let_go) << "the run ended only once the terminal was let go";
}

TEST(Progress, SaysThatABreakWillEndTheRunAfterTheCopy) {
  ScratchFolder dir;
  const std::string bytes = AllByteValues(std::size_t{10} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  std::vector<std::string> interrupted = SuccessRows;
  interrupted.emplace_back("^C");
  for (const BreakBy by : {BreakBy::Key, BreakBy::Kill}) {
    SCOPED_TRACE(by == BreakBy::Key ? "key" : "kill");
    bool sent = false;
    const CommandResult run = RunUntilAFrameShows(
        dir / "source", 120, [&](pid_t child, const CommandResult& so_far) { Interrupt(by, child, so_far); }, sent);
    ASSERT_TRUE(sent);
    EXPECT_EQ(run.exit_status, 255);
    const std::vector<std::string> frames = ProgressFrames(run.console);
    EXPECT_TRUE(std::ranges::any_of(frames, [](const std::string& frame) {
      return frame.find("  finishing the copy, then stopping") != std::string::npos;
    }));
    const Screen screen = Replay(run.console);
    EXPECT_EQ(screen, ScreenOf(interrupted));
  }
}

// A progress frame made of whole fields, each cut whole or not at all.
bool IsMadeOfWholeFields(const std::string& frame) {
  static const std::regex Fields(
      R"(( {0,2}\d{1,3}%| [\d.]+ (B|KiB|MiB|GiB))(  [\d.]+ (B|KiB|MiB|GiB) of [\d.]+ (B|KiB|MiB|GiB))?)"
      R"((  finishing the copy, then stopping|  then stopping|  stopping)?(  [\d.]+ (B|KiB|MiB|GiB)/s)?)"
      R"((  (\d+ h \d+ min|\d+ min \d+ s|\d+ s) left)?)");
  return std::regex_match(frame, Fields);
}

struct KeysCase {
  const char* name;
  unsigned short columns;
  std::string keys;  // typed one at a time, each once a new frame shows
  bool interrupted;
};

TEST(Progress, KeysPressedDuringTheCopyLeaveNothingBehindAtAnyWidth) {
  ScratchFolder dir;
  const std::string bytes = AllByteValues(std::size_t{10} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  const std::string three_breaks(3, InterruptKey);
  const std::vector<KeysCase> cases = {
      {"one break, 40 columns", 40, {InterruptKey}, true},  {"three breaks, 40 columns", 40, three_breaks, true},
      {"three breaks, 47 columns", 47, three_breaks, true}, {"one break, 78 columns", 78, {InterruptKey}, true},
      {"three breaks, 80 columns", 80, three_breaks, true}, {"three breaks, 90 columns", 90, three_breaks, true},
      {"keys typed ahead, 40 columns", 40, "abc", false},
  };
  for (const KeysCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t typed = 0;
    std::size_t frames_seen = 0;
    const CommandResult run =
        RunCommand({dir / "source"}, {.terminal = true,
                                      .columns = c.columns,
                                      .take_output = ReadSlowly,
                                      .watch = [&](pid_t, const CommandResult& so_far) {
                                        const std::size_t frames = ProgressFrames(so_far.console).size();
                                        if (typed == c.keys.size() || frames == frames_seen) return;
                                        frames_seen = frames;
                                        ASSERT_EQ(::write(so_far.keyboard, &c.keys[typed++], 1), 1);
                                      }});
    EXPECT_EQ(typed, c.keys.size());
    EXPECT_EQ(run.exit_status, c.interrupted ? 255 : 0);
    // The screen of a short copy at this width, and the command's own "^C" on a line of its own.
    EXPECT_EQ(Replay(run.console, c.columns), Replay(TerminalSuccess + (c.interrupted ? "^C\r\n" : ""), c.columns));
    const std::vector<std::string> frames = ProgressFrames(run.console);
    for (const std::string& frame : frames) {
      EXPECT_LT(frame.size(), std::size_t{c.columns}) << frame;
      EXPECT_TRUE(IsMadeOfWholeFields(frame)) << frame;
    }
    if (c.interrupted) {
      EXPECT_TRUE(std::ranges::any_of(
          frames, [](const std::string& frame) { return frame.find("stopping") != std::string::npos; }));
    }
  }
}

TEST(Progress, IsErasedWhenTheTerminalBecomesTooNarrow) {
  ScratchFolder dir;
  const std::string bytes = AllByteValues(std::size_t{10} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  std::size_t resized_at = 0;            // the console's length then
  std::size_t received = 0;              // of the copy, so far
  std::optional<std::size_t> erased_at;  // how much of the copy had come when the frame went
  const CommandResult run = RunCommand(
      {dir / "source"}, {.terminal = true,
                         .columns = 80,
                         .take_output =
                             [&](std::string_view chunk) {
                               received += chunk.size();
                               ReadSlowly(chunk);
                             },
                         .watch =
                             [&](pid_t, const CommandResult& so_far) {
                               if (resized_at == 0 && !ProgressFrames(so_far.console).empty()) {
                                 const winsize narrow{.ws_row = 24, .ws_col = 15};
                                 ASSERT_EQ(::ioctl(so_far.keyboard, TIOCSWINSZ, &narrow), 0);
                                 resized_at = so_far.console.size();
                               } else if (resized_at != 0 && !erased_at && so_far.console.size() > resized_at) {
                                 erased_at = received;
                               }
                             }});
  EXPECT_EQ(run.exit_status, 0);
  if (!erased_at) FAIL() << "the progress line was never erased";
  // Erased while the copy went on, with more to come than a pipe holds, and nothing drawn after.
  EXPECT_LT(*erased_at + std::size_t{2} * 1024 * 1024, bytes.size());
  EXPECT_EQ(run.console.substr(resized_at), "\r" + EraseToEnd);
  EXPECT_EQ(Replay(run.console), ScreenOf(SuccessRows));
}

struct SameTerminalCase {
  const char* name;
  std::optional<std::string> destination;  // none for standard output
  std::function<void()> prepare;
};

// Puts path on standard output, as the shell does for "> path".
void OutputTo(const std::string& path) {
  const int opened = ::open(path.c_str(), O_WRONLY);
  if (opened < 0 || ::dup2(opened, 1) < 0) ::_exit(126);
  ::close(opened);
}

TEST(Progress, IsNotDrawnIntoACopyOnTheSameTerminal) {
  ScratchFolder dir;
  const std::string bytes = AllByteValues(std::size_t{4} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  const std::vector<SameTerminalCase> cases = {
      {"standard output onto the console", std::nullopt,
       [] {
         if (::dup2(2, 1) < 0) ::_exit(126);
       }},
      {"standard output onto /dev/tty", std::nullopt, [] { OutputTo("/dev/tty"); }},
      {"named /dev/tty", "/dev/tty", [] {}},
      {"named by the terminal's own name", "/dev/stderr", [] {}},
  };
  for (const SameTerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {dir / "source"};
    if (c.destination) arguments.push_back(*c.destination);
    // The terminal is read slowly, so that the copy lasts long enough for a progress line.
    const CommandResult run = RunCommand(arguments, {.terminal = true,
                                                     .columns = 80,
                                                     .capture_output = false,
                                                     .prepare = c.prepare,
                                                     .watch = [](pid_t, const CommandResult&) {
                                                       const timespec pause{.tv_sec = 0, .tv_nsec = 2'000'000};
                                                       ::nanosleep(&pause, nullptr);
                                                     }});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(run.console == TerminalSuccess + Shifted(bytes)) << "the copy's bytes were not left as they are";
  }
}

struct LoneBreakCase {
  const char* name;
  unsigned short columns;
  std::size_t presses;
  bool copy_on_terminal;
};

// The bytes whose copy reads as text, so that it can be told apart on the screen.
std::string SourceOfText(std::size_t size) {
  std::string source(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    source[i] = static_cast<char>('a' + i % 26 + ShiftAmount);
  }
  return source;
}

TEST(BreakEcho, IsOneCaretCOnALineOfItsOwnWhereNoProgressLineCoversIt) {
  ScratchFolder dir;
  const std::vector<LoneBreakCase> cases = {
      {"five keys, too narrow for a progress line", 10, 5, false},
      {"a key, the copy on the terminal", 80, 1, true},
      // The first key stops a copy to the terminal.
      {"a key, 10 columns, the copy on the terminal", 10, 1, true},
  };
  for (const LoneBreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source =
        c.copy_on_terminal ? SourceOfText(std::size_t{1024} * 1024) : AllByteValues(std::size_t{4} * 1024 * 1024);
    WriteFile(dir / "source", source);
    std::size_t pressed = 0;
    std::size_t copied_at_press = 0;
    const CommandResult run = RunCommand(
        {dir / "source"},
        {.terminal = true,
         .columns = c.columns,
         .capture_output = !c.copy_on_terminal,
         .prepare =
             [&] {
               if (c.copy_on_terminal && ::dup2(2, 1) < 0) ::_exit(126);
             },
         .watch =
             [&](pid_t, const CommandResult& so_far) {
               // Slowly, so that the copy is still running when the keys come.
               const timespec pause{.tv_sec = 0, .tv_nsec = 2'000'000};
               ::nanosleep(&pause, nullptr);
               const bool copying = c.copy_on_terminal
                                        ? so_far.console.size() > TerminalSuccess.size() + 4096
                                        : so_far.console.starts_with(TerminalSuccess) && !so_far.output.empty();
               // Each key once more of the copy has come since the last, so that
               // the command has run meanwhile: a key drops what the terminal still holds.
               const std::size_t copied = c.copy_on_terminal ? so_far.console.size() : so_far.output.size();
               if (pressed == c.presses || !copying || (pressed > 0 && copied == copied_at_press)) return;
               ASSERT_EQ(::write(so_far.keyboard, &InterruptKey, 1), 1);
               ++pressed;
               copied_at_press = copied;
             }});
    ASSERT_EQ(pressed, c.presses);
    EXPECT_EQ(run.exit_status, 255);
    const Screen screen = Replay(run.console, c.columns);
    if (!c.copy_on_terminal) {
      EXPECT_EQ(screen, Replay(TerminalSuccess + "^C\r\n", c.columns));
      continue;
    }
    // The copy's bytes are the user's (the terminal drops what it still held when the key came); the
    // command's "^C" is alone on the last line, and no echo is left among them.
    ASSERT_GE(screen.row, 1U);
    EXPECT_EQ(screen.lines[screen.row - 1], "^C");
    EXPECT_EQ(screen.column, 0U);
    std::size_t carets = 0;
    for (const std::string& line : screen.lines) carets += static_cast<std::size_t>(std::ranges::count(line, '^'));
    EXPECT_EQ(carets, 1U);
  }
}

TEST(BreakEcho, StopsACopyToTheTerminalAtOnce) {
  ScratchFolder dir;
  // Minutes of text on a real terminal.
  const std::size_t size = std::size_t{200} * 1024 * 1024;
  WriteFile(dir / "source", "");
  ASSERT_EQ(::truncate((dir / "source").c_str(), static_cast<off_t>(size)), 0);
  bool sent = false;
  const CommandResult run = RunCommand(
      {dir / "source"}, {.terminal = true,
                         .columns = 80,
                         .capture_output = false,
                         .prepare =
                             [] {
                               if (::dup2(2, 1) < 0) ::_exit(126);
                             },
                         .watch =
                             [&](pid_t, const CommandResult& so_far) {
                               if (sent || so_far.console.size() < TerminalSuccess.size() + std::size_t{1024} * 1024) {
                                 return;
                               }
                               ASSERT_EQ(::write(so_far.keyboard, &InterruptKey, 1), 1);
                               sent = true;
                             }});
  ASSERT_TRUE(sent);
  EXPECT_EQ(run.exit_status, 255);
  // Stopped within a few buffers of the key, not at the end of the file.
  EXPECT_LT(run.console.size(), size / 4);
  EXPECT_TRUE(run.console.ends_with("\r\n" + Grey("^C") + "\r\n"))
      << run.console.substr(run.console.size() - std::min<std::size_t>(run.console.size(), 40));
  EXPECT_EQ(std::ranges::count(run.console, '^'), 1);
}

// Copies dir/source to a slowly read standard output on a terminal 80
// columns wide, watching it as RunCommand does; what the terminal holds once
// the command has ended goes to dir/terminal (see ReportTerminalAfterwards).
CommandResult RunReportingTheTerminal(const ScratchFolder& dir,
                                      const std::function<void(pid_t child, const CommandResult& so_far)>& watch) {
  return RunCommand({dir / "source"}, {.terminal = true,
                                       .columns = 80,
                                       .prepare = [&] { ReportTerminalAfterwards(dir / "terminal"); },
                                       .take_output = ReadSlowly,
                                       .watch = watch});
}

TEST(TypedKeys, LeaveNothingOnTheScreenAndAreStillThereToBeRead) {
  ScratchFolder dir;
  WriteFile(dir / "source", AllByteValues(std::size_t{10} * 1024 * 1024));
  // Up, Home, Alt+c (which resets some terminals) and Enter, each once a new frame shows.
  const std::vector<std::string> keys = {"\x1b[A", "\x1b[H",
                                         "\x1b"
                                         "c",
                                         "\r"};
  std::size_t typed = 0;
  std::size_t frames_seen = 0;
  const CommandResult run = RunReportingTheTerminal(dir, [&](pid_t, const CommandResult& so_far) {
    const std::size_t frames = ProgressFrames(so_far.console).size();
    if (typed == keys.size() || frames == frames_seen) return;
    frames_seen = frames;
    const std::string& key = keys[typed++];
    ASSERT_EQ(::write(so_far.keyboard, key.data(), key.size()), static_cast<ssize_t>(key.size()));
  });
  ASSERT_EQ(typed, keys.size());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(Replay(run.console), ScreenOf(SuccessRows));
  const TerminalAfterwards terminal = ReadTerminalAfterwards(dir / "terminal");
  ASSERT_TRUE(terminal.reported);
  // Enter arrives as the line end the terminal makes of it.
  EXPECT_EQ(terminal.keys,
            "\x1b[A\x1b[H\x1b"
            "c\n");
  EXPECT_NE(terminal.local_modes & ECHO, 0U);
  EXPECT_NE(terminal.local_modes & ECHOCTL, 0U);
}

TEST(TypedKeys, OnlyTheEchoIsPutBackWhateverElseChangedMeanwhile) {
  ScratchFolder dir;
  WriteFile(dir / "source", AllByteValues(std::size_t{10} * 1024 * 1024));
  bool changed = false;
  const CommandResult run = RunReportingTheTerminal(dir, [&](pid_t, const CommandResult& so_far) {
    if (changed || ProgressFrames(so_far.console).empty()) return;
    // Another program turns flow control and the erase echo off.
    termios modes{};
    ASSERT_EQ(::tcgetattr(so_far.keyboard, &modes), 0);
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHOE);
    ASSERT_EQ(::tcsetattr(so_far.keyboard, TCSANOW, &modes), 0);
    changed = true;
  });
  ASSERT_TRUE(changed);
  EXPECT_EQ(run.exit_status, 0);
  const TerminalAfterwards terminal = ReadTerminalAfterwards(dir / "terminal");
  ASSERT_TRUE(terminal.reported);
  EXPECT_NE(terminal.local_modes & ECHO, 0U);
  EXPECT_EQ(terminal.input_modes & IXON, 0U);
  EXPECT_EQ(terminal.local_modes & ECHOE, 0U);
}

struct MessageBreakCase {
  const char* name;
  std::optional<std::string> term;
  unsigned short columns;
};

TEST(BreakEcho, IsOneCaretCWhenTheKeyComesAsTheSuccessMessageShows) {
  ScratchFolder dir;
  WriteFile(dir / "source", AllByteValues(std::size_t{4} * 1024 * 1024));
  const std::vector<MessageBreakCase> cases = {
      {"TERM=dumb", "dumb", 80},
      {"too narrow for a progress line", "xterm-256color", 10},
  };
  for (const MessageBreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool sent = false;
    bool echoed_then = true;
    const CommandResult run =
        RunCommand({dir / "source"}, {.terminal = true,
                                      .columns = c.columns,
                                      .term = c.term,
                                      .take_output = ReadSlowly,
                                      .watch = [&](pid_t, const CommandResult& so_far) {
                                        if (sent || so_far.console.find("YEAH!!") == std::string::npos) return;
                                        // Keys typed from the message on leave nothing on the screen.
                                        termios modes{};
                                        ASSERT_EQ(::tcgetattr(so_far.keyboard, &modes), 0);
                                        echoed_then = (modes.c_lflag & ECHO) != 0;
                                        Interrupt(BreakBy::Key, 0, so_far);
                                        sent = true;
                                      }});
    ASSERT_TRUE(sent);
    EXPECT_FALSE(echoed_then);
    EXPECT_EQ(run.exit_status, 255);
    const Screen screen = Replay(run.console, c.columns);
    ASSERT_GE(screen.row, 1U);
    EXPECT_EQ(screen.lines[screen.row - 1], "^C");
    EXPECT_EQ(std::ranges::count(run.console, '^'), 1);
  }
}

TEST(Progress, OfTwoRunsOnOneTerminalOnlyOneDraws) {
  ScratchFolder dir;
  WriteFile(dir / "source", AllByteValues(std::size_t{16} * 1024 * 1024));
  const std::string first_source = dir / "source";
  bool sent = false;
  // brimul source | brimul /dev/stdin, both on the terminal, the second read slowly.
  const CommandResult run = RunCommand(
      {"/dev/stdin"},
      {.terminal = true,
       .columns = 80,
       .prepare =
           [&] {
             int ends[2];
             if (::pipe(ends) != 0) ::_exit(126);
             if (::fork() == 0) {
               if (::dup2(ends[1], 1) < 0) ::_exit(126);
               ::close(ends[0]);
               ::close(ends[1]);
               char* const arguments[] = {const_cast<char*>("brimul"), const_cast<char*>(first_source.c_str()),
                                          nullptr};
               char* const environment[] = {const_cast<char*>("TERM=xterm-256color"), nullptr};
               ::execve(BRIMUL_BINARY_PATH, arguments, environment);
               ::_exit(127);
             }
             if (::dup2(ends[0], 0) < 0) ::_exit(126);
             ::close(ends[0]);
             ::close(ends[1]);
           },
       .take_output = ReadSlowly,
       .watch =
           [&](pid_t, const CommandResult& so_far) {
             const std::string_view console(so_far.console);
             if (sent || console.find("B/s") == std::string_view::npos) return;
             // Once both have shown their success message.
             const std::size_t first = console.find("YEAH!!");
             if (first == std::string_view::npos || console.find("YEAH!!", first + 1) == std::string_view::npos) {
               return;
             }
             Interrupt(BreakBy::Key, 0, so_far);
             sent = true;
           }});
  ASSERT_TRUE(sent);
  EXPECT_EQ(run.exit_status, 255);
  // The first run's frames tell a total, the second's do not: all are of one run.
  std::size_t with_total = 0;
  std::size_t without_total = 0;
  const std::string_view console(run.console);
  for (std::size_t at = console.find("B/s"); at != std::string_view::npos; at = console.find("B/s", at + 1)) {
    const std::size_t start = console.rfind('\r', at);
    const std::string_view frame = console.substr(start, at - start);
    ++(frame.find(" of ") != std::string_view::npos ? with_total : without_total);
  }
  EXPECT_TRUE(with_total == 0 || without_total == 0) << with_total << " and " << without_total << " frames";
  // Both messages, and no fragment of a frame. The two runs may write at
  // once, so one's head may come between the other's head and tail, and a
  // tail pushed past the last column wraps: only what one write holds is
  // looked for whole, across the lines it wraps over.
  const Screen screen = Replay(run.console, 80);
  const auto shown = [&](const std::string& text) {
    std::string lines;
    for (const std::string& line : screen.lines) lines += line;
    std::size_t count = 0;
    for (std::size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(shown("YEAH!!"), 2U) << ::testing::PrintToString(screen);
  EXPECT_EQ(shown(" Your file is now encrypted"), 2U) << ::testing::PrintToString(screen);
  EXPECT_FALSE(std::ranges::any_of(screen.lines, [](const std::string& line) {
    return line.find("B/s") != std::string::npos || line.find('%') != std::string::npos;
  })) << ::testing::PrintToString(screen);
}

// A tmux server of the test's own, which tmux(1) must be installed for.
class TmuxServer {
 public:
  explicit TmuxServer(const std::string& name) : options_("-L " + name + " -f /dev/null ") {}
  // kill-server only asks the server to end.
  ~TmuxServer() {
    const std::optional<std::string> server = Run("display-message -p '#{pid}'");
    if (!Run("kill-server") || !server) return;
    AwaitEnd(static_cast<pid_t>(std::stol(*server)));
  }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // Runs a tmux command on this server. Returns what it printed, or none where it failed.
  std::optional<std::string> Run(const std::string& command) const {
    const std::string line = "tmux " + options_ + command + " 2>/dev/null";
    FILE* const pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string printed;
    char buffer[4096];
    for (std::size_t got = 0; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) printed.append(buffer, got);
    return ::pclose(pipe) == 0 ? std::optional<std::string>(printed) : std::nullopt;
  }

  // What the window shows, once it shows text; none where it did not within a minute.
  std::optional<std::string> WaitForPane(const std::string& text) const {
    for (int tries = 0; tries < 6000; ++tries) {
      std::optional<std::string> pane = Run("capture-pane -p");
      if (pane && pane->find(text) != std::string::npos) return pane;
      const timespec pause{.tv_sec = 0, .tv_nsec = 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
    return std::nullopt;
  }

 private:
  std::string options_;
};

TEST(Progress, LeavesNoFragmentWhereTheTerminalRewrapsItAsTheWindowNarrows) {
  if (std::system("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "no tmux here (Debian: tmux)";
  ScratchFolder dir;
  WriteFile(dir / "source", AllByteValues(std::size_t{8} * 1024 * 1024));
  const TmuxServer tmux("brimul-test-" + std::to_string(::getpid()));
  // The copy read slowly, in a window that then narrows to less than a frame's width: tmux
  // rewraps the frame over two rows.
  WriteFile(dir / "run", "cd \"$(dirname \"$0\")\" && " BRIMUL_BINARY_PATH
                         " source | while [ $(head -c 65536 | wc -c) -gt 0 ]; do sleep 0.03; done\n"
                         "echo copy-over\nsleep 60\n");
  ASSERT_TRUE(tmux.Run("new-session -d -x 80 -y 12 'sh " + (dir / "run") + "'"));
  ASSERT_TRUE(tmux.WaitForPane(" left"));
  ASSERT_TRUE(tmux.Run("resize-window -x 30 -y 12"));
  const std::optional<std::string> pane = tmux.WaitForPane("copy-over");
  if (!pane) FAIL() << "the copy did not end";
  const Screen screen = Replay(*pane);
  EXPECT_FALSE(std::ranges::any_of(screen.lines, [](const std::string& line) {
    return line.find("B/s") != std::string::npos || line.find(" left") != std::string::npos;
  })) << *pane;
}

struct FatalSignalCase {
  const char* name;
  int signal;
  bool dumps_core = false;
};

TEST(Progress, IsErasedAndTheEchoPutBackWhenAnotherSignalEndsTheRun) {
  ScratchFolder dir;
  WriteFile(dir / "source", AllByteValues(std::size_t{32} * 1024 * 1024));
  const std::vector<FatalSignalCase> cases = {
      {"SIGTERM", SIGTERM},       {"SIGHUP", SIGHUP},   {"SIGQUIT", SIGQUIT, true}, {"SIGUSR1", SIGUSR1},
      {"SIGUSR2", SIGUSR2},       {"SIGALRM", SIGALRM}, {"SIGVTALRM", SIGVTALRM},   {"SIGPROF", SIGPROF},
      {"SIGXCPU", SIGXCPU, true}, {"SIGPOLL", SIGPOLL}, {"SIGRTMIN", SIGRTMIN},
  };
  SkippedRows skipped;
  for (const FatalSignalCase& c : cases) {
    if (const std::string_view why_not = WhyNotEmulated(EmulatorGap::CoreDumpLine); c.dumps_core && !why_not.empty()) {
      skipped.Skip(c.name, why_not);
      continue;
    }
    SCOPED_TRACE(c.name);
    bool sent = false;
    const CommandResult run = RunReportingTheTerminal(dir, [&](pid_t child, const CommandResult& so_far) {
      if (sent || ProgressFrames(so_far.console).empty()) return;
      ASSERT_EQ(::kill(-child, c.signal), 0);
      sent = true;
    });
    ASSERT_TRUE(sent);
    // Ended by the signal itself, as its default action ends a program.
    EXPECT_EQ(run.signal, c.signal);
    EXPECT_EQ(Replay(run.console), ScreenOf(SuccessRows));
    const TerminalAfterwards terminal = ReadTerminalAfterwards(dir / "terminal");
    ASSERT_TRUE(terminal.reported);
    EXPECT_NE(terminal.local_modes & ECHO, 0U);
  }
}

struct OneWriteCase {
  const char* name;
  std::vector<std::string> arguments;
  const std::string& console;
};

// On a console that keeps every write apart (a socket of packets), each
// line arrives whole, colours and all: two runs on one terminal (brimul a
// /dev/stdout | brimul /dev/stdin b) never mix their texts inside a line.
TEST(Console, WritesEachLineWholeInOneWrite) {
  ScratchFolder dir;
  WriteFile(dir / "source", "bytes");
  const std::vector<OneWriteCase> cases = {
      {"usage", {}, PlainUsage},
      {"same names", {dir / "source", dir / "source"}, PlainSameNames},
      {"not found", {dir / "missing", dir / "copy"}, PlainNotFound},
      {"success", {dir / "source", dir / "copy"}, PlainSuccess},
      {"write failed", {dir / "source", "/dev/full"}, PlainWriteFailed},
  };
  for (const OneWriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string address = dir / "console";
    sockaddr_un name{.sun_family = AF_UNIX, .sun_path = {}};
    ASSERT_LT(address.size(), sizeof name.sun_path);
    std::ranges::copy(address, name.sun_path);
    const NativeFile listening(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listening.valid());
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&name), sizeof name), 0);
    ASSERT_EQ(::listen(listening.get(), 1), 0);
    // Standard error connects in the child; what it writes waits for the accept.
    const CommandResult run = RunCommand(
        c.arguments, {.prepare = [&] {
          const int console = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
          if (console < 0 || ::connect(console, reinterpret_cast<const sockaddr*>(&name), sizeof name) != 0 ||
              ::dup2(console, 2) < 0) {
            ::_exit(126);
          }
        }});
    ASSERT_NE(run.exit_status, 126);
    const NativeFile console(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(console.valid());
    std::vector<std::string> writes;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::recv(console.get(), buffer, sizeof buffer, 0)) > 0;) {
      writes.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    std::vector<std::string> lines;
    for (std::size_t start = 0, end = 0; (end = c.console.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(c.console.substr(start, end + 1 - start));
    }
    EXPECT_EQ(writes, lines);
    ::unlink(address.c_str());
  }
}

struct PlainTerminalCase {
  const char* name;
  std::optional<std::string> term;
};

TEST(Console, ATerminalThatTakesNoEscapeSequencesGetsPlainTexts) {
  ScratchFolder dir;
  const std::string bytes = AllByteValues(std::size_t{8} * 1024 * 1024);
  WriteFile(dir / "source", bytes);
  const std::vector<PlainTerminalCase> cases = {{"TERM=dumb", "dumb"},
                                                {"TERM empty", ""},
                                                {"TERM unset", std::nullopt},
                                                {"a TERM with no terminfo entry", "foo"}};
  for (const PlainTerminalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Long enough that a progress line would be drawn.
    const CommandResult run =
        RunCommand({dir / "source"}, {.terminal = true, .columns = 80, .term = c.term, .take_output = ReadSlowly});
    EXPECT_EQ(run.exit_status, 0);
    // The texts with CR LF, and the bell.
    EXPECT_EQ(
        run.console,
        "\r\nFile Encryptor . Done by ._.Quelty._. \r\n\r\n\a\r\nYEAH!! Your file is now encrypted...........\r\n");
  }
}

struct EntryCase {
  const char* name;
  std::string term;
  std::string banner;  // as the entry's own sequences write it
  std::string erase_frame;
};

TEST(Console, TakesItsSequencesFromTheTerminalsOwnEntry) {
  ScratchFolder dir;
  WriteFile(dir / "source", AllByteValues(std::size_t{8} * 1024 * 1024));
  const std::string banner = "File Encryptor . Done by ._.Quelty._. ";
  const std::vector<EntryCase> cases = {
      // No bold: plain texts; its own erase for the progress line.
      {"vt52", "vt52", banner,
       "\r\x1b"
       "J"},
      // No SGR 22: its own way back to normal text, so that nothing stays bold.
      {"vt100", "vt100", "\x1b[m\x0f\x1b[1m" + banner + "\x1b[m\x0f", "\r\x1b[J"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    CommandResult run =
        RunCommand({dir / "source"}, {.terminal = true, .columns = 80, .term = c.term, .take_output = ReadSlowly});
    EXPECT_EQ(run.exit_status, 0);
    // The padding that a slow terminal's entry asks shows as nothing.
    std::erase(run.console, '\0');
    EXPECT_TRUE(run.console.starts_with("\r\n" + c.banner + "\r\n")) << ::testing::PrintToString(run.console);
    EXPECT_EQ(run.console.find("22m"), std::string::npos);
    EXPECT_EQ(run.console.find("39m"), std::string::npos);
    // Frames were drawn, and the last is erased by the entry's own sequence.
    EXPECT_NE(run.console.find("% "), std::string::npos);
    EXPECT_TRUE(run.console.ends_with(c.erase_frame)) << ::testing::PrintToString(run.console);
  }
}

struct PaddedEntryCase {
  const char* name;
  // The entry's own capabilities, before it takes the rest from xterm's.
  std::string capabilities;
  // What the last frame is erased with; none where no frame can be.
  std::optional<std::string> erase_frame;
};

TEST(Console, RendersAnEntrysPaddingWithoutWaitingAndErasesALineWhereTheScreenWillNotDo) {
  const char* const tic = "/usr/bin/tic";
  if (::access(tic, X_OK) != 0) GTEST_SKIP() << tic << ": " << std::strerror(errno) << " (Debian: ncurses-bin)";
  ScratchFolder dir;
  WriteFile(dir / "source", AllByteValues(std::size_t{8} * 1024 * 1024));
  // At the pseudo-terminal's 38400 bits a second, 100 ms are 384 characters;
  // xterm's entry has no pad character (npc), which the others take back.
  const std::vector<PaddedEntryCase> cases = {
      {"a delay that only a wait could give is left out", "el=\\E[K$<100000/>, ed@,", "\r\x1b[K"},
      {"a delay given by pad characters", "npc@, el=\\E[K$<100/>, ed@,", "\r\x1b[K" + std::string(384, '\0')},
      {"an erase to the end of the screen too long to keep", "npc@, ed=\\E[J$<30000/>,", "\r\x1b[K"},
      // Years of pad characters, of which a second's are kept: too many to
      // erase a frame with, so none is drawn, and the run goes on.
      {"an erase with a delay of years", "npc@, el=\\E[K$<99999999999999/>, ed@,", std::nullopt},
  };
  for (std::size_t at = 0; at < cases.size(); ++at) {
    const PaddedEntryCase& c = cases[at];
    SCOPED_TRACE(c.name);
    const std::string name = "padded-" + std::to_string(at);
    WriteFile(dir / "entry", name + "|a terminal of the test's own,\n\t" + c.capabilities + " use=xterm-256color,\n");
    ASSERT_EQ(std::system((std::string(tic) + " -x -o '" + dir / "terminfo" + "' '" + dir / "entry" + "'").c_str()), 0);
    // Far longer than the copy takes: a run that waits out the delay is ended.
    const CommandResult run = RunCommand({dir / "source"}, {.terminal = true,
                                                            .columns = 80,
                                                            .term = name,
                                                            .terminfo = dir / "terminfo",
                                                            .prepare = [] { ::alarm(60); },
                                                            .take_output = ReadSlowly});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exit_status, 0);
    if (!c.erase_frame) {
      EXPECT_EQ(run.console.find("% "), std::string::npos) << "a frame was drawn";
      continue;
    }
    EXPECT_NE(run.console.find("% "), std::string::npos) << "no frame was drawn";
    EXPECT_TRUE(run.console.ends_with(*c.erase_frame)) << ::testing::PrintToString(
        run.console.substr(run.console.size() - std::min<std::size_t>(run.console.size(), 40)));
  }
}

enum class BreakKind { Key, Kill, KeyWithoutEcho };

struct BeepBreakCase {
  const char* name;
  std::vector<std::string> arguments;
  BreakKind kind;
  std::string message;
};

TEST(BreakEcho, ABreakDuringTheBeepOfARefusalLeavesTheMessageWhole) {
  ScratchFolder dir;
  WriteFile(dir / "source", "data");
  const std::string usage = "Usage: BRIMUL filetoencrypt destinationfile";
  const std::string same = "Error: source and destination files must be different.";
  const std::vector<std::string> same_names = {dir / "source", dir / "source"};
  const std::vector<BeepBreakCase> cases = {
      {"usage, key", {}, BreakKind::Key, usage},
      {"usage, kill", {}, BreakKind::Kill, usage},
      {"usage, key without echo", {}, BreakKind::KeyWithoutEcho, usage},
      {"same names, key", same_names, BreakKind::Key, same},
      {"same names, kill", same_names, BreakKind::Kill, same},
      {"same names, key without echo", same_names, BreakKind::KeyWithoutEcho, same},
  };
  for (const BeepBreakCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool sent = false;
    const CommandResult run = RunCommand(
        c.arguments, {.terminal = true,
                      .columns = 80,
                      .prepare =
                          [&] {
                            if (c.kind != BreakKind::KeyWithoutEcho) return;
                            termios modes{};
                            if (::tcgetattr(2, &modes) != 0) ::_exit(126);
                            modes.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
                            if (::tcsetattr(2, TCSANOW, &modes) != 0) ::_exit(126);
                          },
                      .watch =
                          [&](pid_t child, const CommandResult& so_far) {
                            if (sent || !so_far.console.ends_with('\a')) return;
                            Interrupt(c.kind == BreakKind::Kill ? BreakBy::Kill : BreakBy::Key, child, so_far);
                            sent = true;
                          }});
    ASSERT_TRUE(sent);
    EXPECT_EQ(run.exit_status, 255);
    EXPECT_EQ(Replay(run.console), ScreenOf({"", SuccessRows[1], "", "", c.message, "^C"}));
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
  ScratchFolder dir;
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
