#include "console/terminal_console.h"

#include <linux/kd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>

#include "io.h"

namespace {

constexpr int ToneHertz = 220;
constexpr long ToneNanoseconds = 120'000'000;
// The clock that the console's tone generator divides down.
constexpr int ToneClockHertz = 1'193'180;

void Write(int fd, std::string_view text) { WriteAll(fd, std::as_bytes(std::span(text))); }

// SGR code of a palette index: 30-37 for the eight normal colours, 90-97 for
// their bright forms.
std::string ForegroundCode(Colour colour) {
  const int index = static_cast<int>(colour);
  return std::to_string(index < 8 ? 30 + index : 90 + index - 8);
}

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

}  // namespace

TerminalConsole::TerminalConsole(int fd) : fd_(fd), is_terminal_(::isatty(fd) == 1) {}

void TerminalConsole::SetForeground(Colour colour) { foreground_ = colour; }

// Each text carries its colour and ends in the default colour, so that the
// terminal is left as it was however the run ends, even by a fatal signal.
void TerminalConsole::WriteText(std::string_view text) {
  if (!is_terminal_ || !foreground_) {
    Write(fd_, text);
    return;
  }
  std::string coloured = "\x1b[" + ForegroundCode(*foreground_) + "m";
  coloured += text;
  coloured += "\x1b[39m";
  Write(fd_, coloured);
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
