/*
 * Forks a run in two: ReportTerminalAfterwards returns only in the new process, which goes on as
 * the command, while the old one waits, writes the report and ends the same way. The report's
 * first line holds the modes and the rest the unread keys, which ReadTerminalAfterwards takes
 * apart.
 */
#include "terminal_afterwards.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "test_files.h"

void ReportTerminalAfterwards(const std::string& report) {
  // A signal that dumps core leaves no file behind in the test's folder.
  const rlimit no_core{.rlim_cur = 0, .rlim_max = 0};
  if (::setrlimit(RLIMIT_CORE, &no_core) != 0) ::_exit(126);
  const pid_t command = ::fork();
  if (command < 0) ::_exit(126);
  if (command == 0) return;
  for (int signal = 1; signal < NSIG; ++signal) {
    // Ignoring SIGCHLD would discard the command's status before waitpid gets it; SIGKILL and
    // SIGSTOP cannot be ignored.
    if (signal != SIGCHLD && signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_IGN);
  }
  int status = 0;
  while (::waitpid(command, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(126);
  }
  termios modes{};
  if (::tcgetattr(2, &modes) != 0) ::_exit(126);
  // What was typed, without waiting for a whole line.
  termios reading = modes;
  reading.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  // With both at 0, read returns 0 once no keys are left, which ends the loop below.
  reading.c_cc[VMIN] = 0;
  reading.c_cc[VTIME] = 0;
  if (::tcsetattr(2, TCSANOW, &reading) != 0) ::_exit(126);
  std::string keys;
  char buffer[256];
  for (ssize_t got = 0; (got = ::read(2, buffer, sizeof buffer)) > 0;)
    keys.append(buffer, static_cast<std::size_t>(got));
  // Written before the signal below can end this process.
  std::ofstream(report) << modes.c_iflag << ' ' << modes.c_lflag << '\n' << keys;
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::kill(::getpid(), WTERMSIG(status));
    // An inherited mask may block the signal; emptying it lets the pending one arrive.
    sigset_t signals;
    ::sigemptyset(&signals);
    ::sigprocmask(SIG_SETMASK, &signals, nullptr);
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
}

TerminalAfterwards ReadTerminalAfterwards(const std::string& report) {
  TerminalAfterwards terminal;
  if (!std::filesystem::exists(report)) return terminal;
  const std::string text = ReadFile(report);
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string::npos) return terminal;
  std::istringstream modes(text.substr(0, line_end));
  if (!(modes >> terminal.input_modes >> terminal.local_modes)) return terminal;
  // Keys may hold newlines themselves, so only the first one separates.
  terminal.keys = text.substr(line_end + 1);
  terminal.reported = true;
  return terminal;
}
