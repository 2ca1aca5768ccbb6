#include <fcntl.h>
#include <linux/kd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "console/console.h"
#include "console/console_role.h"
#include "console/linux/terminal_sequences.h"
#include "console/platform_console.h"
#include "console/progress_line.h"
#include "file_io.h"
#include "native_file.h"

namespace {

constexpr int ToneHertz = 220;
constexpr int ToneMilliseconds = 120;
// The clock that the console's tone generator divides down.
constexpr int ToneClockHertz = 1'193'180;
// /dev/tty: whichever terminal is the process's controlling one.
constexpr unsigned ControllingTerminalMajor = 5;
constexpr unsigned ControllingTerminalMinor = 0;

constexpr std::string_view LineEnd = "\r\n";

// What the console has changed on the terminal and must put right: at the
// end of the copy, before a stop (^Z), and before a fatal signal ends the
// process as its default action would. The frame on the screen, and the
// echo of typed keys that the command turned off. Kept here, and only here,
// so that the handlers see what the console sees.
struct ScreenToTidy {
  volatile std::sig_atomic_t fd = -1;
  // What erases a frame on this terminal, set before the first is drawn;
  // room for the padding a slow terminal's entry asks.
  std::array<char, 1024> erase_frame{};
  volatile std::sig_atomic_t erase_frame_size = 0;
  volatile std::sig_atomic_t frame_shown = 0;
  // From the success message to the end of the copy, typed keys are to be
  // hidden; keys_hidden, where the command did turn their echo off.
  volatile std::sig_atomic_t keys_to_hide = 0;
  volatile std::sig_atomic_t keys_hidden = 0;
  // Set when the process goes on after a stop, for the console to hide the
  // keys again, as the shell may have set the modes after the job went on.
  volatile std::sig_atomic_t resumed = 0;
  // The terminal opened anew for the frames, which it takes without waiting,
  // and whose lock says that this run draws there; locked while it does.
  volatile std::sig_atomic_t drawing_fd = -1;
  volatile std::sig_atomic_t locked = 0;
  // The process that started the run, while it lives (see LeftAlone).
  volatile std::sig_atomic_t parent = 0;
};
ScreenToTidy screen_to_tidy;

// Whether the process's controlling terminal is the one on fd.
bool IsControllingTerminal(int fd) { return ::tcgetsid(fd) >= 0; }

// Whether the process is in the foreground of its controlling terminal on
// fd: only there may it draw, or change the terminal's modes. Safe in a
// signal handler.
bool InForeground(int fd) { return IsControllingTerminal(fd) && ::tcgetpgrp(fd) == ::getpgrp(); }

// Whether the run has been left alone on its terminal: out of the foreground
// since the program that started it died (xargs or find -exec at Ctrl-C),
// the shell having taken the terminal back without waiting for the run. Its
// frame is then under the shell's text, and the modes are the shell's: the
// run erases and restores nothing. A shell that waits for the run (it is a
// job of its own) may take the terminal back early, and lets it tidy.
// Safe in a signal handler.
bool LeftAlone(int fd) { return ::getppid() != screen_to_tidy.parent && !InForeground(fd); }

// Sets the terminal's modes, also from the background, where the system
// would otherwise stop the process for it (SIGTTOU). Safe in a signal
// handler. Returns 0, or -1 with errno.
int SetModes(int fd, const termios& modes) {
  sigset_t output_stop;
  sigset_t previous;
  ::sigemptyset(&output_stop);
  ::sigaddset(&output_stop, SIGTTOU);
  if (::sigprocmask(SIG_BLOCK, &output_stop, &previous) != 0) return -1;
  const int set = RetryInterrupted([&] { return ::tcsetattr(fd, TCSANOW, &modes); });
  const int saved = errno;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  errno = saved;
  return set;
}

// Puts back the echo the command turned off, where it is still off: any
// other mode, and whatever another program changed meanwhile, stays as it
// is. Left alone, the modes are whoever holds the terminal now's, as a
// shell's line editor turns the echo off to echo keys itself, and stay as
// they are. Safe in a signal handler.
void ShowTypedKeys() {
  if (screen_to_tidy.keys_hidden == 0) return;
  screen_to_tidy.keys_hidden = 0;
  if (LeftAlone(screen_to_tidy.fd)) return;
  termios modes{};
  if (RetryInterrupted([&] { return ::tcgetattr(screen_to_tidy.fd, &modes); }) != 0) return;
  if ((modes.c_lflag & ECHO) != 0) return;
  modes.c_lflag |= ECHO;
  // Nothing more can be done if this fails.
  static_cast<void>(SetModes(screen_to_tidy.fd, modes));
}

// Turns the echo of typed keys off, where the process is in the terminal's
// foreground and the echo is on. Safe in a signal handler. Returns whether
// the echo is off now by the command's doing.
bool TurnEchoOff() {
  termios modes{};
  const int fd = screen_to_tidy.fd;
  if (!InForeground(fd) || ::tcgetattr(fd, &modes) != 0 || (modes.c_lflag & ECHO) == 0) return false;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (SetModes(fd, modes) != 0) return false;
  screen_to_tidy.keys_hidden = 1;
  return true;
}

// Gives up the lock that says this run draws on the terminal, so that a run
// in the foreground may draw there. Safe in a signal handler.
void GiveUpDrawing() {
  if (screen_to_tidy.locked == 0) return;
  screen_to_tidy.locked = 0;
  // Nothing more can be done if this fails: the lock goes with the process.
  static_cast<void>(::flock(screen_to_tidy.drawing_fd, LOCK_UN));
}

// Erases the frame and shows typed keys again, on the way out of a signal:
// without waiting for a terminal that is held (Ctrl-S), so that the signal
// still ends or stops the run, and not where the run has been left alone.
// Safe in a signal handler.
void TidyScreen() {
  if (screen_to_tidy.frame_shown != 0 && screen_to_tidy.drawing_fd >= 0 && !LeftAlone(screen_to_tidy.fd)) {
    // Nothing can be done about a failure here.
    const ssize_t written = ::write(screen_to_tidy.drawing_fd, screen_to_tidy.erase_frame.data(),
                                    static_cast<std::size_t>(screen_to_tidy.erase_frame_size));
    static_cast<void>(written);
  }
  screen_to_tidy.frame_shown = 0;
  ShowTypedKeys();
}

// The console's handling of a signal: handler, and what it interrupts goes on.
struct sigaction HandledBy(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return action;
}

void TidyAndEnd(int signal) {
  TidyScreen();
  // Delivered again once the handler returns, now with its default action;
  // where that cannot be had, the process ends as a shell tells that signal's end.
  if (::signal(signal, SIG_DFL) == SIG_ERR) ::_exit(128 + signal);
  ::raise(signal);
}

// ^Z: the terminal as the user left it while the job is stopped, and the
// keys hidden again once it goes on (see ScreenToTidy::resumed). Where the
// stop cannot be had, the job goes on as if ^Z had not come.
void TidyAndStop(int signal) {
  const int saved = errno;
  TidyScreen();
  GiveUpDrawing();
  sigset_t stop;
  ::sigemptyset(&stop);
  ::sigaddset(&stop, signal);
  if (::signal(signal, SIG_DFL) != SIG_ERR) {
    // Stops here, and goes on here once continued.
    if (::sigprocmask(SIG_UNBLOCK, &stop, nullptr) == 0) ::raise(signal);
    // Should this fail, a later ^Z stops the job without tidying.
    const struct sigaction ours = HandledBy(TidyAndStop);
    static_cast<void>(::sigaction(signal, &ours, nullptr));
  }
  if (screen_to_tidy.keys_to_hide != 0) TurnEchoOff();
  screen_to_tidy.resumed = 1;
  errno = saved;
}

// The job goes on, in the foreground (fg) or not (bg, or a job started with
// &, put in the foreground later): wherever it now is, keys are hidden
// again before the next one is typed, if it is the foreground's.
void HideKeysOnGoingOn(int /*signal*/) {
  const int saved = errno;
  if (screen_to_tidy.keys_to_hide != 0) TurnEchoOff();
  screen_to_tidy.resumed = 1;
  errno = saved;
}

// Every signal whose default action ends the process and that a handler
// can catch, but the break key's (the run's own) and a reader's going away
// (held while the copy runs, and let through once the screen is tidy).
constexpr int EndingSignals[] = {SIGHUP,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM, SIGVTALRM,
                                 SIGPROF, SIGXCPU, SIGPOLL, SIGSYS,  SIGTRAP,  SIGABRT, SIGBUS,
                                 SIGFPE,  SIGILL,  SIGSEGV, SIGPWR,  SIGSTKFLT};

// Handles signal with handler, unless it no longer has its default action:
// ignored when the run started, as nohup ignores SIGHUP, or handled by
// another part of the program, such as a sanitizer's.
void HandleWhereDefault(int signal, void (*handler)(int)) {
  struct sigaction previous = {};
  if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) return;
  const struct sigaction action = HandledBy(handler);
  // Without the handler the terminal is left as it is by that signal alone.
  static_cast<void>(::sigaction(signal, &action, nullptr));
}

void TidyOnEndingSignals(int fd) {
  screen_to_tidy.fd = fd;
  screen_to_tidy.parent = ::getppid();
  for (const int signal : EndingSignals) HandleWhereDefault(signal, TidyAndEnd);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) HandleWhereDefault(signal, TidyAndEnd);
  HandleWhereDefault(SIGTSTP, TidyAndStop);
  HandleWhereDefault(SIGCONT, HideKeysOnGoingOn);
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

// The terminal's width in columns; where it does not say (0, as a serial
// console or "ssh -tt" tells), by_default.
std::size_t Columns(int fd, std::size_t by_default) {
  winsize size{};
  return ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col != 0 ? size.ws_col : by_default;
}

// Whether the open file written is the terminal on fd, by whatever name:
// its own device, or /dev/tty where fd is the controlling terminal.
bool IsTerminalOf(int written, int fd) {
  struct stat file = {};
  struct stat terminal = {};
  if (::fstat(written, &file) != 0 || !S_ISCHR(file.st_mode) || ::fstat(fd, &terminal) != 0) return false;
  if (file.st_rdev == terminal.st_rdev) return true;
  return file.st_rdev == makedev(ControllingTerminalMajor, ControllingTerminalMinor) && IsControllingTerminal(fd);
}

// The terminal on fd, opened anew for the frames: it is written without
// waiting, as the open file the shell shares must keep its flags, and
// locked while this run draws, so that of two runs on one terminal
// (brimul a b | brimul /dev/stdin c) only one draws. A lock belongs to an
// open file, and both runs share the one they inherited: hence the new one.
// Not valid where it cannot be opened.
NativeFile OpenForFrames(int fd) {
  std::array<char, 256> name{};
  if (::ttyname_r(fd, name.data(), name.size()) != 0) return {};
  return NativeFile(OpenRetrying(name.data(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
}

// The console on a descriptor it does not own. On a terminal: CR LF line
// ends and a 120 ms tone; white as bold and light grey as normal text, in
// the terminal's own foreground, where its terminfo entry (TERM) has both;
// and a progress line for long copies where the entry can erase a line,
// unless the copy itself goes to that terminal, or the process is not in its
// foreground, or another run draws there. A frame the terminal does not
// take at once (held with Ctrl-S) is left out. With TERM unset or naming
// no entry, plain texts. Anywhere else: plain text and LF, no bell, no pause
// and no progress, and nothing at all when the descriptor is a file of the
// copy's. Write failures are dropped, as the console has nowhere to report
// them.
class NativeConsole final : public Console {
 public:
  // is_terminal: whether fd is a terminal; role: what the console does.
  NativeConsole(int fd, bool is_terminal, const ConsoleRole& role);

  void SetForeground(Colour colour) override;
  void WriteText(std::string_view text) override;
  void WriteLineEnd() override;
  void Beep() override;
  void HideTypedKeys() override;
  void ShowProgress(std::int64_t copied, std::optional<std::int64_t> total, bool stopping) override;
  void EndProgress() override;
  void CopyGoesTo(NativeHandle destination) override;
  bool ShowsBreakKeyEcho() override;
  void EraseBreakKeyEcho() override;

 private:
  void Write(std::string_view text) const;
  // Writes what is held of the line so far.
  void Flush();
  // Writes a frame without waiting; a terminal that takes none of it now
  // gets none, and the rest of one it takes in part comes first next time.
  void WriteFrame(std::string_view frame);
  // Takes the terminal's drawing lock, unless another run holds it.
  bool TakeDrawing();
  // Hides typed keys, where the terminal shows them.
  void HideKeysNow();

  int fd_;
  bool is_terminal_;
  bool silent_;
  // From the terminal's entry: bold, normal text, and what erases a frame
  // (to the end of the screen, where a terminal that rewraps its lines when
  // the window narrows may have spread it) and the break key's echo; each
  // empty where the entry cannot say it.
  std::string bold_;
  std::string normal_;
  std::string carriage_return_;
  std::string erase_to_end_;
  std::string erase_frame_;
  std::string erase_echo_;
  bool copy_on_terminal_;
  std::optional<Colour> foreground_;
  // The line so far, held until its end, so that it goes out in one write,
  // colours and all, and another run's text never comes into it.
  std::string line_;
  ProgressLine progress_;
  // The break key's echo, if there was one, was drawn over, erased or hidden.
  bool echo_hidden_ = false;
  // The terminal as the frames are drawn on it (see OpenForFrames), and what
  // it has still to take of the last one.
  NativeFile drawing_terminal_;
  std::string frame_rest_;
  bool draws_progress_ = false;
  // The width where the terminal tells none: its entry's, else 80.
  std::size_t default_columns_ = 80;
  // Another run draws its frames on this terminal: this run erases what
  // follows each of its texts, so that no part of a frame stays beside them.
  bool another_draws_ = false;
  // Between HideTypedKeys and EndProgress.
  bool copy_started_ = false;
  // The copy's bytes went to this terminal, so the cursor may be anywhere on its line.
  bool fresh_line_due_ = false;
};

}  // namespace

NativeConsole::NativeConsole(int fd, bool is_terminal, const ConsoleRole& role)
    : fd_(fd), is_terminal_(is_terminal), silent_(role.silent), copy_on_terminal_(role.copy_on_terminal) {
  if (!is_terminal_) return;
  TidyOnEndingSignals(fd_);
  const std::optional<TerminalSequences> sequences = ReadTerminalSequences(fd_);
  if (!sequences) return;
  if (!sequences->start_bold.empty() && !sequences->end_attributes.empty()) {
    bold_ = sequences->end_attributes + sequences->start_bold;
    normal_ = sequences->end_attributes;
  }
  if (sequences->width > 0) default_columns_ = static_cast<std::size_t>(sequences->width);
  if (sequences->line_start.empty()) return;
  carriage_return_ = sequences->line_start;
  // To the end of the screen where the entry can say it and the handlers'
  // room holds it, else to the end of the line.
  for (const std::string* erase : {&sequences->erase_screen_rest, &sequences->erase_line_rest}) {
    if (erase->empty() || carriage_return_.size() + erase->size() > screen_to_tidy.erase_frame.size()) continue;
    erase_to_end_ = *erase;
    erase_frame_ = carriage_return_ + *erase;
    std::ranges::copy(erase_frame_, screen_to_tidy.erase_frame.begin());
    screen_to_tidy.erase_frame_size = static_cast<std::sig_atomic_t>(erase_frame_.size());
    break;
  }
  if (!sequences->erase_line_rest.empty()) erase_echo_ = carriage_return_ + sequences->erase_line_rest;
}

void NativeConsole::SetForeground(Colour colour) { foreground_ = colour; }

void NativeConsole::Write(std::string_view text) const {
  if (!silent_) WriteAll(fd_, std::as_bytes(std::span(text)));
}

// Bold is switched off after each text, so that the terminal is left in its
// normal state however the run ends, even by a fatal signal.
void NativeConsole::WriteText(std::string_view text) {
  if (fresh_line_due_) line_ += LineEnd;
  fresh_line_due_ = false;
  if (foreground_) line_ += *foreground_ == Colour::White ? bold_ : normal_;
  line_ += text;
  if (foreground_ == Colour::White) line_ += normal_;
  if (another_draws_) line_ += erase_to_end_;
}

void NativeConsole::WriteLineEnd() {
  fresh_line_due_ = false;
  line_ += is_terminal_ ? LineEnd : "\n";
  Flush();
}

void NativeConsole::Flush() {
  Write(line_);
  line_.clear();
}

void NativeConsole::Beep() {
  Flush();
  if (!is_terminal_) return;
  // Only a Linux virtual console makes a tone of its own; other terminals
  // ring their bell. The console ends the tone by itself, so that it stops
  // even where the process does not live to stop it.
  const bool tone = ::ioctl(fd_, KDMKTONE, (ToneMilliseconds << 16) | (ToneClockHertz / ToneHertz)) == 0;
  if (!tone) Write("\a");
  Pause(ToneMilliseconds * 1'000'000L);
}

void NativeConsole::HideTypedKeys() {
  if (!is_terminal_) return;
  screen_to_tidy.keys_to_hide = 1;
  copy_started_ = true;
  HideKeysNow();
  if (!erase_frame_.empty() && !copy_on_terminal_) {
    drawing_terminal_ = OpenForFrames(fd_);
    screen_to_tidy.drawing_fd = drawing_terminal_.get();
    draws_progress_ = drawing_terminal_.valid();
    // A run that shows its message while another draws tidies after its texts at once.
    if (draws_progress_ && InForeground(fd_)) TakeDrawing();
  }
}

void NativeConsole::ShowProgress(std::int64_t copied, std::optional<std::int64_t> total, bool stopping) {
  if (screen_to_tidy.resumed != 0) {
    // Whatever the shell set while the job was stopped, the keys are hidden again.
    screen_to_tidy.resumed = 0;
    if (screen_to_tidy.keys_to_hide != 0) HideKeysNow();
  }
  if (!draws_progress_) return;
  const std::optional<double> seconds = progress_.Due();
  if (!seconds) return;
  // The line belongs to whoever draws in the foreground now.
  if (!InForeground(fd_)) {
    GiveUpDrawing();
    return;
  }
  if (!TakeDrawing()) return;
  // Wherever the run draws, typed keys are hidden: the job may have come
  // into the foreground without a word to it (fg of a job started with &).
  HideKeysNow();
  // The width is asked each time, as the window may change size.
  const std::string text = ProgressLine::FrameText(copied, total, *seconds, stopping, Columns(fd_, default_columns_));
  if (text.empty()) {
    // Too narrow now: a frame drawn when it was wider must not stay.
    if (screen_to_tidy.frame_shown != 0) WriteFrame(erase_frame_);
    return;
  }
  // The cursor is left at the start of the line, and the next frame covers
  // whatever was written there meanwhile. Shown before it is written, so
  // that a signal that comes as it is written erases it.
  screen_to_tidy.frame_shown = 1;
  WriteFrame(carriage_return_ + text + erase_to_end_ + carriage_return_);
  echo_hidden_ = true;
}

void NativeConsole::WriteFrame(std::string_view frame) {
  if (silent_) return;
  // What it took of the last frame is finished first, so that every
  // sequence reaches it whole.
  std::string bytes = frame_rest_ + std::string(frame);
  const bool finishing = !frame_rest_.empty();
  const ssize_t written = ::write(drawing_terminal_.get(), bytes.data(), bytes.size());
  if (written < 0) return;
  const auto taken = static_cast<std::size_t>(written);
  // Held: the rest of the last frame is kept, and this one left out.
  if (finishing && taken < frame_rest_.size()) {
    frame_rest_.erase(0, taken);
    return;
  }
  frame_rest_ = bytes.substr(taken);
  if (frame == erase_frame_ && frame_rest_.empty()) screen_to_tidy.frame_shown = 0;
}

bool NativeConsole::TakeDrawing() {
  if (screen_to_tidy.locked != 0) return true;
  if (RetryInterrupted([&] { return ::flock(drawing_terminal_.get(), LOCK_EX | LOCK_NB); }) == 0) {
    screen_to_tidy.locked = 1;
    another_draws_ = false;
    return true;
  }
  // One that cannot be locked at all draws; one that another run holds is its.
  another_draws_ = errno == EWOULDBLOCK;
  return !another_draws_;
}

void NativeConsole::EndProgress() {
  Flush();
  // The rest of a frame the terminal took in part, now whatever the wait,
  // and its erase, unless the cursor is another program's now.
  if (!LeftAlone(fd_)) {
    if (!frame_rest_.empty()) Write(frame_rest_);
    if (screen_to_tidy.frame_shown != 0) Write(erase_frame_);
  }
  frame_rest_.clear();
  screen_to_tidy.frame_shown = 0;
  screen_to_tidy.keys_to_hide = 0;
  ShowTypedKeys();
  progress_.Reset();
  GiveUpDrawing();
  screen_to_tidy.drawing_fd = -1;
  drawing_terminal_ = NativeFile();
  draws_progress_ = false;
  fresh_line_due_ = copy_started_ && copy_on_terminal_;
  copy_started_ = false;
}

void NativeConsole::CopyGoesTo(NativeHandle destination) {
  if (!is_terminal_ || copy_on_terminal_ || !IsTerminalOf(destination, fd_)) return;
  copy_on_terminal_ = true;
  draws_progress_ = false;
  GiveUpDrawing();
}

bool NativeConsole::ShowsBreakKeyEcho() {
  // The echo is on this console only if it is the terminal whose key was
  // pressed; a progress line drawn over it, or an erase, took it away.
  termios modes{};
  if (!is_terminal_ || echo_hidden_ || !IsControllingTerminal(fd_) || ::tcgetattr(fd_, &modes) != 0) return false;
  return (modes.c_lflag & ECHO) != 0 && (modes.c_lflag & ECHOCTL) != 0;
}

void NativeConsole::EraseBreakKeyEcho() {
  // A terminal that takes no escape sequences keeps the echo, as the command's
  // own; left alone, what is at the cursor is another program's.
  if (erase_echo_.empty() || !ShowsBreakKeyEcho() || LeftAlone(fd_)) return;
  Flush();
  Write(erase_echo_);
  echo_hidden_ = true;
}

void NativeConsole::HideKeysNow() {
  if (TurnEchoOff()) echo_hidden_ = true;
}

std::unique_ptr<Console> OpenConsole(const std::optional<std::string>& destination_name, bool in_files) {
  const ConsoleFacts facts{.is_terminal = ::isatty(STDERR_FILENO) == 1,
                           .in_files = in_files,
                           .copy_on_terminal = !destination_name && IsTerminalOf(STDOUT_FILENO, STDERR_FILENO)};
  return std::make_unique<NativeConsole>(STDERR_FILENO, facts.is_terminal, RoleOf(facts));
}
