#include "console/posix/terminal_console.h"

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "console/platform_console.h"
#include "console/progress_pacing.h"
#include "console/progress_text.h"
#include "io.h"

namespace {

constexpr int ToneHertz = 220;
constexpr long ToneNanoseconds = 120'000'000;
// The clock that the console's tone generator divides down.
constexpr int ToneClockHertz = 1'193'180;

// White and light grey are the bold and the normal text of the terminal's own
// foreground: on a Linux console exactly those colours, and on any other
// terminal readable whatever its background.
constexpr std::string_view BoldOn = "\x1b[1;39m";
constexpr std::string_view BoldOff = "\x1b[22m";
constexpr std::string_view Normal = "\x1b[22;39m";
constexpr std::string_view EraseToEnd = "\x1b[K";
constexpr std::string_view EraseLine = "\r\x1b[K";

void Write(int fd, std::string_view text) { WriteAll(fd, std::as_bytes(std::span(text))); }

// Sleeps to a deadline, so that a signal cannot cut the pause short.
void Pause(long nanoseconds) {
  timespec deadline{};
  if (::clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) return;
  deadline.tv_nsec += nanoseconds;
  deadline.tv_sec += deadline.tv_nsec / 1'000'000'000;
  deadline.tv_nsec %= 1'000'000'000;
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

// The terminal's width in columns, or 0 when it does not say.
std::size_t Columns(int fd) {
  winsize size{};
  return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// Whether two descriptors are on one terminal, where a progress line would
// be drawn into the copy's bytes.
bool SameTerminal(int fd, int other_fd) {
  struct stat file {};
  struct stat other {};
  return other_fd >= 0 && ::fstat(fd, &file) == 0 && ::fstat(other_fd, &other) == 0 && S_ISCHR(file.st_mode) &&
         S_ISCHR(other.st_mode) && file.st_rdev == other.st_rdev;
}

}  // namespace

TerminalConsole::TerminalConsole(int fd, int copy_fd)
    : fd_(fd), is_terminal_(::isatty(fd) == 1), shows_progress_(is_terminal_ && !SameTerminal(fd, copy_fd)) {}

void TerminalConsole::SetForeground(Colour colour) { foreground_ = colour; }

// Bold is switched off after each text, so that the terminal is left in its
// normal state however the run ends, even by a fatal signal.
void TerminalConsole::WriteText(std::string_view text) {
  if (!is_terminal_ || !foreground_) {
    Write(fd_, text);
    return;
  }
  std::string styled(*foreground_ == Colour::White ? BoldOn : Normal);
  styled += text;
  if (*foreground_ == Colour::White) styled += BoldOff;
  Write(fd_, styled);
}

void TerminalConsole::WriteLineEnd() { Write(fd_, is_terminal_ ? "\r\n" : "\n"); }

void TerminalConsole::Beep() {
  if (!is_terminal_) return;
  // Only a Linux virtual console makes a tone of its own; other terminals ring their bell.
  const bool tone = ::ioctl(fd_, KIOCSOUND, ToneClockHertz / ToneHertz) == 0;
  if (!tone) Write(fd_, "\a");
  Pause(ToneNanoseconds);
  if (tone) ::ioctl(fd_, KIOCSOUND, 0);
}

void TerminalConsole::ShowProgress(std::int64_t copied, std::optional<std::int64_t> total, bool stopping) {
  if (!shows_progress_) return;
  const std::optional<double> seconds = pacing_.Due();
  if (!seconds) return;
  // Asked each time, as the window may change size; one column is left free
  // so that the line never wraps.
  const std::size_t columns = Columns(fd_);
  const std::string text =
      columns < ProgressMinimumColumns ? "" : ProgressText(copied, total, *seconds, stopping, columns - 1);
  if (text.empty()) {
    // Too narrow now: a frame drawn when it was wider must not stay.
    if (frame_shown_) Write(fd_, EraseLine);
    frame_shown_ = false;
    return;
  }
  // The cursor is left at the start of the line, where the echo of a key
  // pressed meanwhile can never wrap, and the next frame covers it.
  Write(fd_, "\r" + text + std::string(EraseToEnd) + "\r");
  frame_shown_ = true;
  echo_hidden_ = true;
}

void TerminalConsole::EndProgress() {
  if (frame_shown_) Write(fd_, EraseLine);
  pacing_.Reset();
  frame_shown_ = false;
}

bool TerminalConsole::ShowsBreakKeyEcho() {
  // The echo is on this console only if it is the terminal whose key was
  // pressed; a progress line drawn over it, or an erase, took it away.
  termios modes{};
  if (!is_terminal_ || echo_hidden_ || ::tcgetsid(fd_) < 0 || ::tcgetattr(fd_, &modes) != 0) return false;
  return (modes.c_lflag & ECHO) != 0 && (modes.c_lflag & ECHOCTL) != 0;
}

void TerminalConsole::EraseBreakKeyEcho() {
  if (!ShowsBreakKeyEcho()) return;
  Write(fd_, EraseLine);
  echo_hidden_ = true;
}

std::unique_ptr<Console> OpenConsole(bool copy_on_standard_output) {
  return std::make_unique<TerminalConsole>(STDERR_FILENO, copy_on_standard_output ? STDOUT_FILENO : -1);
}
