// End-to-end tests of the command as a job of an interactive shell on a
// pseudo-terminal: stopped with ^Z, then in the foreground or the
// background again, and ended there.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "processes.h"
#include "screen.h"
#include "test_files.h"

namespace {

// Far longer than any step takes, so that a job that hangs fails the test
// instead of hanging it.
constexpr std::chrono::seconds GiveUpAfter{60};

// bash, interactive with job control and without line editing (which would
// add escape sequences of its own), on a terminal of 80 columns.
class InteractiveShell {
 public:
  explicit InteractiveShell(const std::string& folder) {
    const winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
    shell_ = ::forkpty(&terminal_, nullptr, nullptr, &size);
    if (shell_ == 0) {
      if (::chdir(folder.c_str()) != 0) ::_exit(126);
      std::vector<std::string> environment = {"TERM=xterm-256color", "PS1=$ ", "PATH=/usr/bin:/bin", "HOME=" + folder,
                                              "LC_ALL=C"};
      for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        if (entry.starts_with("ASAN_") || entry.starts_with("UBSAN_")) environment.push_back(entry);
      }
      std::vector<char*> pointers;
      pointers.reserve(environment.size() + 1);
      for (std::string& entry : environment) pointers.push_back(entry.data());
      pointers.push_back(nullptr);
      char* const arguments[] = {const_cast<char*>("bash"),        const_cast<char*>("--norc"),
                                 const_cast<char*>("--noprofile"), const_cast<char*>("--noediting"),
                                 const_cast<char*>("-i"),          nullptr};
      ::execve("/bin/bash", arguments, pointers.data());
      ::_exit(127);
    }
  }
  // Ends the shell and every job it started, stopped, running or in the
  // background alike.
  ~InteractiveShell() {
    if (shell_ > 0) {
      EXPECT_TRUE(EndSession(shell_)) << "a job of the shell would not end";
    }
    if (terminal_ >= 0) ::close(terminal_);
  }
  InteractiveShell(const InteractiveShell&) = delete;
  InteractiveShell& operator=(const InteractiveShell&) = delete;

  bool started() const { return shell_ > 0; }

  void Type(std::string_view keys) const {
    ASSERT_EQ(::write(terminal_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  // Reads what the terminal shows until text comes after what an earlier
  // wait found. Returns false if it did not come.
  bool WaitFor(const std::string& text) {
    const auto give_up = std::chrono::steady_clock::now() + GiveUpAfter;
    for (;;) {
      const std::size_t found = transcript_.find(text, seen_);
      if (found != std::string::npos) {
        seen_ = found + text.size();
        return true;
      }
      if (std::chrono::steady_clock::now() > give_up) return false;
      pollfd ready{terminal_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(terminal_, buffer, sizeof buffer);
      if (got <= 0) return false;
      transcript_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Turns the terminal's echo on or off, as a shell's line editor does.
  void SetEcho(bool on) const {
    termios modes{};
    ASSERT_EQ(::tcgetattr(terminal_, &modes), 0);
    if (on) {
      modes.c_lflag |= ECHO;
    } else {
      modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    }
    ASSERT_EQ(::tcsetattr(terminal_, TCSANOW, &modes), 0);
  }

  // Whether the terminal echoes typed keys now.
  bool Echoes() const {
    termios modes{};
    return ::tcgetattr(terminal_, &modes) == 0 && (modes.c_lflag & ECHO) != 0;
  }

  // Everything the terminal was sent so far, and where the last wait ended.
  const std::string& transcript() const { return transcript_; }
  std::size_t seen() const { return seen_; }

 private:
  int terminal_ = -1;
  pid_t shell_ = -1;
  std::string transcript_;
  std::size_t seen_ = 0;
};

// A copy of zeros that arrive slowly: a source with no size, as long as
// blocks say, or endless.
std::string SlowCopy(const std::string& blocks) {
  // A write that fails once the command is gone ends the writer too.
  const std::string block = "head -c 65536 /dev/zero && sleep 0.05";
  const std::string writer = blocks.empty() ? "while " + block + "; do :; done"
                                            : "for i in $(seq " + blocks + "); do " + block + " || break; done";
  return "{ " + writer + "; } | " BRIMUL_BINARY_PATH " /dev/stdin out\n";
}

// A progress frame of a source with no size shows its rate.
constexpr std::string_view FrameMark = "B/s";

bool ShowsAFrame(const Screen& screen) {
  return std::ranges::any_of(screen.lines,
                             [](const std::string& line) { return line.find(FrameMark) != std::string::npos; });
}

// Starts a slow copy at the shell's prompt and stops it with ^Z once a frame
// shows. Returns whether it got there.
bool StartACopyAndStopIt(InteractiveShell& shell, const std::string& blocks) {
  if (!shell.WaitFor("$ ")) return false;
  shell.Type(SlowCopy(blocks));
  if (!shell.WaitFor(std::string(FrameMark))) return false;
  shell.Type("\x1a");
  return shell.WaitFor("Stopped");
}

// Goes on with the stopped job in the background. Returns whether the shell said so.
bool PutItInTheBackground(InteractiveShell& shell) {
  shell.Type("bg\n");
  return shell.WaitFor("&\r\n");
}

TEST(JobControl, AStoppedCopyLeavesNoFrameAndInTheForegroundAgainEndsWithOneCaretC) {
  ScratchFolder dir;
  InteractiveShell shell(dir.path());
  ASSERT_TRUE(shell.started());
  ASSERT_TRUE(StartACopyAndStopIt(shell, ""));
  ASSERT_TRUE(shell.WaitFor("$ "));
  EXPECT_FALSE(ShowsAFrame(Replay(shell.transcript(), 80))) << shell.transcript();
  shell.Type("fg\n");
  // Frames again once it goes on in the foreground, and only then the break key.
  ASSERT_TRUE(shell.WaitFor("fg\r\n"));
  ASSERT_TRUE(shell.WaitFor(std::string(FrameMark))) << "no frame after fg: " << shell.transcript();
  shell.Type("\x03");
  ASSERT_TRUE(shell.WaitFor("$ "));
  shell.Type("echo status=$?\n");
  ASSERT_TRUE(shell.WaitFor("status=255")) << shell.transcript();
  const Screen screen = Replay(shell.transcript(), 80);
  EXPECT_FALSE(ShowsAFrame(screen));
  std::string shown;
  for (const std::string& line : screen.lines) shown += line + "\n";
  // The command's own "^C", once; the stop key's echo is hidden as the break key's is.
  EXPECT_EQ(std::ranges::count(shown, '^'), 1) << shown;
  EXPECT_NE(shown.find("^C\n"), std::string::npos) << shown;
}

TEST(JobControl, ACopyPutInTheBackgroundRunsToItsEndWithoutTouchingTheTerminal) {
  ScratchFolder dir;
  InteractiveShell shell(dir.path());
  ASSERT_TRUE(shell.started());
  ASSERT_TRUE(StartACopyAndStopIt(shell, "60"));
  ASSERT_TRUE(PutItInTheBackground(shell));
  const std::size_t in_background = shell.seen();
  shell.Type("wait %1; echo status=$?\n");
  // The line the command's status is on, not the echo of the one typed.
  ASSERT_TRUE(shell.WaitFor("\nstatus=")) << shell.transcript();
  ASSERT_TRUE(shell.WaitFor("\r\n"));
  const std::string since = shell.transcript().substr(in_background);
  // Not stopped for writing to the terminal or setting its modes, and no frame over the prompt.
  EXPECT_NE(since.find("status=0"), std::string::npos) << since;
  EXPECT_EQ(since.find(FrameMark), std::string::npos) << since;
  EXPECT_EQ(since.find('\x1b'), std::string::npos) << since;
  EXPECT_EQ(ReadFile(dir / "out").size(), std::size_t{60} * 65536);
}

TEST(JobControl, AKillEndsACopyInTheBackground) {
  ScratchFolder dir;
  InteractiveShell shell(dir.path());
  ASSERT_TRUE(shell.started());
  ASSERT_TRUE(StartACopyAndStopIt(shell, ""));
  ASSERT_TRUE(PutItInTheBackground(shell));
  shell.Type("kill %1; wait %1; echo status=$?\n");
  // SIGTERM's status, not a job stopped again by the handler's work on the terminal.
  ASSERT_TRUE(shell.WaitFor("status=143")) << shell.transcript();
}

struct ForegroundCase {
  const char* name;
  // Brings the copy, started at the prompt, back into the foreground by
  // the way the row names. Returns whether the shell said each step.
  std::function<bool(InteractiveShell&, const std::string& copied)> bring_back;
};

// Waits until the file at path grows, as a copy that goes on makes it.
// Returns false if it did not within far longer than that takes.
bool WaitUntilItGrows(const std::string& path) {
  std::error_code error;
  const std::uintmax_t before = std::filesystem::file_size(path, error);
  const auto give_up = std::chrono::steady_clock::now() + GiveUpAfter;
  while (std::chrono::steady_clock::now() < give_up) {
    const std::uintmax_t now = std::filesystem::file_size(path, error);
    if (!error && (now > before || before == static_cast<std::uintmax_t>(-1))) return true;
    const timespec pause{.tv_sec = 0, .tv_nsec = 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  return false;
}

TEST(JobControl, BackInTheForegroundTypedKeysNeverShowAndNoFrameStays) {
  // Finite, so that the copy ends by itself after the keys.
  const std::string copy = SlowCopy("120");
  const std::vector<ForegroundCase> cases = {
      {"^Z, fg",
       [&](InteractiveShell& shell, const std::string&) {
         shell.Type(copy);
         if (!shell.WaitFor(std::string(FrameMark))) return false;
         shell.Type("\x1a");
         if (!shell.WaitFor("Stopped") || !shell.WaitFor("$ ")) return false;
         shell.Type("fg\n");
         return true;
       }},
      // Put in the foreground only once it goes on in the background.
      {"^Z, bg, fg",
       [&](InteractiveShell& shell, const std::string& copied) {
         shell.Type(copy);
         if (!shell.WaitFor(std::string(FrameMark))) return false;
         shell.Type("\x1a");
         if (!shell.WaitFor("Stopped") || !PutItInTheBackground(shell) || !WaitUntilItGrows(copied)) return false;
         shell.Type("fg\n");
         return true;
       }},
      {"&, fg",
       [&](InteractiveShell& shell, const std::string& copied) {
         shell.Type(copy.substr(0, copy.size() - 1) + " &\n");
         if (!shell.WaitFor("]") || !shell.WaitFor("$ ") || !WaitUntilItGrows(copied) || !WaitUntilItGrows(copied)) {
           return false;
         }
         shell.Type("fg\n");
         return true;
       }},
  };
  for (const ForegroundCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    InteractiveShell shell(dir.path());
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(shell.WaitFor("$ "));
    ASSERT_TRUE(c.bring_back(shell, dir / "out")) << shell.transcript();
    // Whenever the run draws in the foreground, the echo is off.
    ASSERT_TRUE(shell.WaitFor(std::string(FrameMark))) << shell.transcript();
    EXPECT_FALSE(shell.Echoes());
    const std::size_t back = shell.seen();
    shell.Type("hidden");
    ASSERT_TRUE(shell.WaitFor(std::string(FrameMark)));
    shell.Type("\n");
    // The typed line reaches the shell once the copy is over.
    ASSERT_TRUE(shell.WaitFor("hidden: command not found")) << shell.transcript();
    const std::string during = shell.transcript().substr(back);
    EXPECT_EQ(during.substr(0, during.find("hidden: command")).find("hidden"), std::string::npos) << during;
    EXPECT_FALSE(ShowsAFrame(Replay(shell.transcript(), 80))) << shell.transcript();
  }
}

struct TakeOverCase {
  const char* name;
  // Leaves a first copy stopped or in the background, at the prompt.
  std::function<bool(InteractiveShell&)> leave_first;
};

TEST(JobControl, TheLineBelongsToTheRunThatDrawsInTheForeground) {
  const std::vector<TakeOverCase> cases = {
      {"the first stopped",
       [](InteractiveShell& shell) { return StartACopyAndStopIt(shell, "") && shell.WaitFor("$ "); }},
      {"the first in the background",
       [](InteractiveShell& shell) {
         const std::string copy = SlowCopy("");
         if (!shell.WaitFor("$ ")) return false;
         shell.Type(copy.substr(0, copy.size() - 1) + " &\n");
         return shell.WaitFor("]") && shell.WaitFor("$ ");
       }},
  };
  for (const TakeOverCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    InteractiveShell shell(dir.path());
    ASSERT_TRUE(shell.started());
    ASSERT_TRUE(c.leave_first(shell)) << shell.transcript();
    std::string second = SlowCopy("60");
    second.replace(second.rfind(" out"), 4, " second");
    shell.Type(second);
    // The second run draws its frames, then ends with the prompt.
    ASSERT_TRUE(shell.WaitFor(std::string(FrameMark))) << shell.transcript();
    ASSERT_TRUE(shell.WaitFor("$ "));
  }
}

// A run whose parent dies at the break key (xargs, find -exec) goes on to
// the end of its copy out of the foreground, where the shell has the
// terminal back: the run draws nothing there, erases nothing and leaves the
// modes as the shell set them; its "^C" is a text like any other.
TEST(JobControl, ARunWhoseParentDiesAtTheBreakKeyLeavesTheTerminalToTheShell) {
  ScratchFolder dir;
  InteractiveShell shell(dir.path());
  ASSERT_TRUE(shell.started());
  ASSERT_TRUE(shell.WaitFor("$ "));
  // A file, copied into a FIFO that a job of its own, which the key does not
  // reach, reads slowly until the test makes the file "done".
  WriteFile(dir / "big", std::string(std::size_t{32} * 1024 * 1024, 'x'));
  shell.Type(
      "mkfifo slow && { while [ ! -e done ]; do head -c 65536 >/dev/null && sleep 0.05; done; cat >/dev/null; } <slow "
      "&\n");
  ASSERT_TRUE(shell.WaitFor("$ "));
  shell.Type("echo big slow | xargs " BRIMUL_BINARY_PATH "\n");
  ASSERT_TRUE(shell.WaitFor(std::string(FrameMark))) << shell.transcript();
  shell.Type("\x03");
  // xargs ends at once, and the shell has the terminal again.
  ASSERT_TRUE(shell.WaitFor("$ ")) << shell.transcript();
  const std::size_t back = shell.seen();
  shell.SetEcho(false);
  WriteFile(dir / "done", "");
  ASSERT_TRUE(shell.WaitFor("^C")) << shell.transcript();
  ASSERT_TRUE(shell.WaitFor("\r\n"));
  const std::string since = shell.transcript().substr(back);
  EXPECT_EQ(since.find(FrameMark), std::string::npos) << since;
  EXPECT_EQ(since.find("\x1b[J"), std::string::npos) << "an erase at the shell's prompt: " << since;
  EXPECT_FALSE(shell.Echoes()) << "the echo was turned on under the shell";
}

}  // namespace
