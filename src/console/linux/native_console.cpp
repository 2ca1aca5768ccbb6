#include <linux/kd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "console/console.h"
#include "console/platform_console.h"
#include "console/progress_line.h"
#include "file_io.h"

namespace {

constexpr int ToneHertz = 220;
constexpr long ToneNanoseconds = 120'000'000;
// The clock that the console's tone generator divides down.
constexpr int ToneClockHertz = 1'193'180;
// /dev/tty: whichever terminal is the process's controlling one.
constexpr unsigned ControllingTerminalMajor = 5;
constexpr unsigned ControllingTerminalMinor = 0;

// White and light grey are the bold and the normal text of the terminal's own
// foreground: on a Linux console exactly those colours, and on any other
// terminal readable whatever its background.
constexpr std::string_view BoldOn = "\x1b[1;39m";
constexpr std::string_view BoldOff = "\x1b[22m";
constexpr std::string_view Normal = "\x1b[22;39m";
constexpr std::string_view EraseToEnd = "\x1b[K";
constexpr std::string_view EraseLine = "\r\x1b[K";
constexpr std::string_view LineEnd = "\r\n";

// What the console has changed on the terminal and must put right, at the
// end of the copy or, before it ends the process as its default action
// would, in a fatal signal's handler: the frame on the screen, and the modes
// changed to hide the break key's echo. Kept here, and only here, so that the
// handler sees what the console sees.
struct ScreenToTidy {
  volatile std::sig_atomic_t fd = -1;
  volatile std::sig_atomic_t frame_shown = 0;
  volatile std::sig_atomic_t modes_changed = 0;
  termios echoing_modes{};  // set before modes_changed
};
ScreenToTidy screen_to_tidy;

void TidyAndEnd(int signal) {
  if (screen_to_tidy.frame_shown != 0) {
    // Nothing can be done about a failure here.
    const ssize_t written = ::write(screen_to_tidy.fd, EraseLine.data(), EraseLine.size());
    static_cast<void>(written);
  }
  if (screen_to_tidy.modes_changed != 0) ::tcsetattr(screen_to_tidy.fd, TCSANOW, &screen_to_tidy.echoing_modes);
  // Delivered again once the handler returns, now with its default action.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The signals that end a run on a terminal, unless they were ignored when it
// started, as nohup ignores SIGHUP.
void TidyOnFatalSignals(int fd) {
  screen_to_tidy.fd = fd;
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction previous = {};
    if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = TidyAndEnd;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

// Puts back the terminal's modes, where the echo was hidden.
void PutBackModes() {
  if (screen_to_tidy.modes_changed == 0) return;
  screen_to_tidy.modes_changed = 0;
  RetryInterrupted([] { return ::tcsetattr(screen_to_tidy.fd, TCSANOW, &screen_to_tidy.echoing_modes); });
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

// The terminal's width in columns, or 0 when it does not say.
std::size_t Columns(int fd) {
  winsize size{};
  return ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

// Whether the terminal's description says it takes escape sequences.
bool TakesEscapes() {
  const char* const description = std::getenv("TERM");
  return description != nullptr && *description != '\0' && std::string_view(description) != "dumb";
}

// Whether the process's controlling terminal is the one on fd.
bool IsControllingTerminal(int fd) { return ::tcgetsid(fd) >= 0; }

// Whether a file is /dev/tty, which writes to the controlling terminal.
bool IsControllingTerminalDevice(const struct stat& file) {
  return S_ISCHR(file.st_mode) && file.st_rdev == makedev(ControllingTerminalMajor, ControllingTerminalMinor);
}

// Whether the copy goes to the terminal on fd by the name of whichever
// terminal is the controlling one.
bool CopyOnControllingTerminal(int fd, const std::optional<std::string>& destination_name) {
  if (!IsControllingTerminal(fd)) return false;
  struct stat destination = {};
  const int found =
      destination_name ? ::stat(destination_name->c_str(), &destination) : ::fstat(STDOUT_FILENO, &destination);
  return found == 0 && IsControllingTerminalDevice(destination);
}

// The console on a descriptor it does not own. On a terminal that takes
// escape sequences: white as bold and light grey as normal text in the
// terminal's own foreground, CR LF line ends, a 120 ms tone and a progress
// line for long copies, unless the copy itself goes to that terminal. On a
// terminal that takes none (TERM unset, empty or "dumb"): plain texts with
// CR LF, and the tone. Anywhere else: plain text and LF, no bell, no pause
// and no progress, and nothing at all when the descriptor is a file of the
// copy's. Write failures are dropped, as the console has nowhere to report
// them.
class NativeConsole final : public Console {
 public:
  // copy_on_terminal: the copy goes to this terminal, by whatever name.
  // in_files: the descriptor is the source's or the destination's file.
  NativeConsole(int fd, bool copy_on_terminal, bool in_files);

  void SetForeground(Colour colour) override;
  void WriteText(std::string_view text) override;
  void WriteLineEnd() override;
  void Beep() override;
  void ShowProgress(std::int64_t copied, std::optional<std::int64_t> total, bool stopping) override;
  void EndProgress() override;
  bool ShowsBreakKeyEcho() override;
  void EraseBreakKeyEcho() override;

 private:
  void Write(std::string_view text) const;
  // While the copy runs, the terminal echoes the break key as nothing, so
  // that no echo is left where no frame covers it.
  void HideBreakKeyEcho();

  int fd_;
  bool is_terminal_;
  bool silent_;
  bool styled_;
  bool copy_on_terminal_;
  std::optional<Colour> foreground_;
  ProgressLine progress_;
  // The break key's echo, if there was one, was drawn over, erased or hidden.
  bool echo_hidden_ = false;
  bool copy_started_ = false;
  // The copy's bytes went to this terminal, so the cursor may be anywhere on its line.
  bool fresh_line_due_ = false;
};

}  // namespace

NativeConsole::NativeConsole(int fd, bool copy_on_terminal, bool in_files)
    : fd_(fd),
      is_terminal_(::isatty(fd) == 1),
      silent_(!is_terminal_ && in_files),
      styled_(is_terminal_ && TakesEscapes()),
      copy_on_terminal_(is_terminal_ && copy_on_terminal) {
  if (is_terminal_) TidyOnFatalSignals(fd_);
}

void NativeConsole::SetForeground(Colour colour) { foreground_ = colour; }

void NativeConsole::Write(std::string_view text) const {
  if (!silent_) WriteAll(fd_, std::as_bytes(std::span(text)));
}

// Bold is switched off after each text, so that the terminal is left in its
// normal state however the run ends, even by a fatal signal.
void NativeConsole::WriteText(std::string_view text) {
  std::string written(fresh_line_due_ ? LineEnd : "");
  fresh_line_due_ = false;
  if (styled_ && foreground_) written += *foreground_ == Colour::White ? BoldOn : Normal;
  written += text;
  if (styled_ && foreground_ == Colour::White) written += BoldOff;
  Write(written);
}

void NativeConsole::WriteLineEnd() {
  fresh_line_due_ = false;
  Write(is_terminal_ ? LineEnd : "\n");
}

void NativeConsole::Beep() {
  if (!is_terminal_) return;
  // Only a Linux virtual console makes a tone of its own; other terminals ring their bell.
  const bool tone = ::ioctl(fd_, KIOCSOUND, ToneClockHertz / ToneHertz) == 0;
  if (!tone) Write("\a");
  Pause(ToneNanoseconds);
  if (tone) ::ioctl(fd_, KIOCSOUND, 0);
}

void NativeConsole::ShowProgress(std::int64_t copied, std::optional<std::int64_t> total, bool stopping) {
  if (!copy_started_) {
    copy_started_ = true;
    HideBreakKeyEcho();
  }
  if (!styled_ || copy_on_terminal_) return;
  const std::optional<double> seconds = progress_.Due();
  if (!seconds) return;
  // The width is asked each time, as the window may change size.
  const std::string text = ProgressLine::Text(copied, total, *seconds, stopping, Columns(fd_));
  if (text.empty()) {
    // Too narrow now: a frame drawn when it was wider must not stay.
    if (screen_to_tidy.frame_shown != 0) Write(EraseLine);
    screen_to_tidy.frame_shown = 0;
    return;
  }
  // The cursor is left at the start of the line, where the echo of a key
  // pressed meanwhile can never wrap, and the next frame covers it.
  Write("\r" + text + std::string(EraseToEnd) + "\r");
  screen_to_tidy.frame_shown = 1;
  echo_hidden_ = true;
}

void NativeConsole::EndProgress() {
  if (screen_to_tidy.frame_shown != 0) Write(EraseLine);
  progress_.Reset();
  screen_to_tidy.frame_shown = 0;
  PutBackModes();
  fresh_line_due_ = copy_started_ && copy_on_terminal_;
  copy_started_ = false;
}

bool NativeConsole::ShowsBreakKeyEcho() {
  // The echo is on this console only if it is the terminal whose key was
  // pressed; a progress line drawn over it, or an erase, took it away.
  termios modes{};
  if (!is_terminal_ || echo_hidden_ || !IsControllingTerminal(fd_) || ::tcgetattr(fd_, &modes) != 0) return false;
  return (modes.c_lflag & ECHO) != 0 && (modes.c_lflag & ECHOCTL) != 0;
}

void NativeConsole::EraseBreakKeyEcho() {
  // A terminal that takes no escape sequences keeps the echo, as the command's own.
  if (!styled_ || !ShowsBreakKeyEcho()) return;
  Write(EraseLine);
  echo_hidden_ = true;
}

void NativeConsole::HideBreakKeyEcho() {
  termios modes{};
  // Only the foreground may change the terminal's modes; a background job
  // that tried would be stopped.
  if (!is_terminal_ || !IsControllingTerminal(fd_) || ::tcgetpgrp(fd_) != ::getpgrp() ||
      ::tcgetattr(fd_, &modes) != 0 || (modes.c_lflag & ECHO) == 0 || (modes.c_lflag & ECHOCTL) == 0) {
    return;
  }
  screen_to_tidy.echoing_modes = modes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  if (RetryInterrupted([&] { return ::tcsetattr(fd_, TCSANOW, &modes); }) != 0) return;
  screen_to_tidy.modes_changed = 1;
  echo_hidden_ = true;
}

std::unique_ptr<Console> OpenConsole(const std::optional<std::string>& destination_name, bool in_files) {
  // Standard error on the terminal the copy goes to shares a file with it.
  const bool copy_on_terminal = in_files || CopyOnControllingTerminal(STDERR_FILENO, destination_name);
  return std::make_unique<NativeConsole>(STDERR_FILENO, copy_on_terminal, in_files);
}
