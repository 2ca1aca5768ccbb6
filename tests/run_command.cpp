#include "run_command.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "plain_texts.h"
#include "processes.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The environment of every run: pinned, with the sanitizers' settings passed on.
std::vector<std::string> ChildEnvironment(const CommandOptions& options) {
  std::vector<std::string> environment = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
  if (options.term) environment.push_back(std::string("TERM=").append(options.term.value()));
  if (options.terminfo) environment.push_back(std::string("TERMINFO=").append(options.terminfo.value()));
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (entry.starts_with("ASAN_") || entry.starts_with("UBSAN_") || entry.starts_with("LSAN_")) {
      environment.push_back(entry);
    }
  }
  return environment;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  pointers.reserve(strings.size() + 1);
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

[[noreturn]] void RunChild(int console, bool terminal, int output, std::vector<std::string> arguments,
                           const CommandOptions& options) {
  // A group of its own in either case, so that whatever it starts ends with it.
  if (terminal && (::setsid() < 0 || ::ioctl(console, TIOCSCTTY, 0) < 0)) ::_exit(126);
  if (!terminal && ::setpgid(0, 0) != 0) ::_exit(126);
  const int no_input = ::open("/dev/null", O_RDONLY);
  if (no_input < 0 || ::dup2(no_input, 0) < 0 || ::dup2(console, 2) < 0) ::_exit(126);
  if (output >= 0 && ::dup2(output, 1) < 0) ::_exit(126);
  ::close_range(3, ~0U, 0);
  // Whatever the test runner was started with, the command starts with the
  // default dispositions and nothing blocked.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Opened before prepare, so that a child that gave up its privileges can
  // still run a binary in a directory it may not search.
  const int binary = ::open(BRIMUL_BINARY_PATH, O_RDONLY | O_CLOEXEC);
  if (binary < 0) ::_exit(127);
  if (options.prepare) options.prepare();
  arguments.insert(arguments.begin(), "brimul");
  std::vector<std::string> environment = ChildEnvironment(options);
  ::fexecve(binary, Pointers(arguments).data(), Pointers(environment).data());
  ::_exit(127);
}

// Reads what fd has into text. Returns false at end of file; a pseudo-terminal
// whose other side is closed answers EIO, which is its end of file.
bool ReadInto(int fd, std::string& text) {
  char buffer[65536];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) return false;
  text.append(buffer, static_cast<std::size_t>(got));
  return true;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& arguments, const CommandOptions& options) {
  int console_read = -1;
  int console_write = -1;
  if (options.terminal) {
    Check(::openpty(&console_read, &console_write, nullptr, nullptr, nullptr) == 0, "openpty");
    termios settings{};
    Check(::tcgetattr(console_write, &settings) == 0, "tcgetattr");
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    Check(::tcsetattr(console_write, TCSANOW, &settings) == 0, "tcsetattr");
    const winsize size{.ws_row = 24, .ws_col = options.columns, .ws_xpixel = 0, .ws_ypixel = 0};
    Check(::ioctl(console_read, TIOCSWINSZ, &size) == 0, "TIOCSWINSZ");
  } else {
    int ends[2];
    Check(::pipe2(ends, O_CLOEXEC) == 0, "pipe");
    console_read = ends[0];
    console_write = ends[1];
  }
  int output_read = -1;
  int output_write = -1;
  if (options.capture_output) {
    int ends[2];
    Check(::pipe2(ends, O_CLOEXEC) == 0, "pipe");
    output_read = ends[0];
    output_write = ends[1];
  }

  const pid_t child = ::fork();
  Check(child >= 0, "fork");
  if (child == 0) RunChild(console_write, options.terminal, output_write, arguments, options);
  ::close(console_write);
  if (output_write >= 0) ::close(output_write);

  CommandResult result;
  if (options.terminal) result.keyboard = console_read;
  // The child's end ends the wait too: a terminal or a pipe that something
  // else still holds open would never tell its end of file.
  const int child_end = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  pollfd streams[3] = {{console_read, POLLIN, 0}, {output_read, POLLIN, 0}, {child_end, POLLIN, 0}};
  // Standard output's bytes so far, whether kept or taken.
  std::size_t output_received = 0;
  std::size_t output_seen = 0;
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    if (::poll(streams, 3, -1) < 0) {
      Check(errno == EINTR, "poll");
      continue;
    }
    // Once the child has ended, what it left is read to the last byte, and
    // the watch sees it before the streams are closed.
    const bool ended = streams[2].fd >= 0 && streams[2].revents != 0;
    std::string* texts[2] = {&result.console, &result.output};
    bool closing[2] = {ended, ended};
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0) continue;
      if (ended) {
        Check(::fcntl(streams[i].fd, F_SETFL, O_NONBLOCK) == 0, "fcntl");
        while (ReadInto(streams[i].fd, *texts[i])) {
        }
      } else if (streams[i].revents != 0) {
        closing[i] = !ReadInto(streams[i].fd, *texts[i]);
      }
    }
    output_received += result.output.size() - output_seen;
    if (options.take_output) {
      options.take_output(result.output);
      result.output.clear();
    }
    output_seen = result.output.size();
    if (options.watch) options.watch(child, result);
    if (options.output_limit > 0 && output_received >= options.output_limit) closing[1] = true;
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || !closing[i]) continue;
      if (streams[i].fd == result.keyboard) result.keyboard = -1;
      ::close(streams[i].fd);
      streams[i].fd = -1;
    }
  }
  if (child_end >= 0) ::close(child_end);

  result.keyboard = -1;
  const int status = EndProcessGroup(child);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

void DropPrivileges() {
  if (::geteuid() != 0) return;
  if (::setgroups(0, nullptr) != 0 || ::setgid(NobodyId) != 0 || ::setuid(NobodyId) != 0) ::_exit(126);
}

void Redirect(int fd, const std::string& path, int flags) {
  const int opened = ::open(path.c_str(), flags, 0666);
  if (opened < 0 || ::dup2(opened, fd) < 0) ::_exit(126);
  if (opened != fd) ::close(opened);
}

// Where standard error is no terminal, the command ends its lines with LF.
const PlainTexts Plain("\n");
