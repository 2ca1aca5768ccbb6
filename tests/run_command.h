#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct CommandResult {
  int exit_status = -1;  // -1 when ended by a signal
  int signal = 0;        // the signal that ended it, or 0
  std::string console;   // everything written to standard error
  std::string output;    // everything written to standard output, when captured
  // While the command runs on a pseudo-terminal: its master side, where what
  // is written arrives as typed keys.
  int keyboard = -1;
};

struct CommandOptions {
  // Standard error on a pseudo-terminal (output processing off, so the bytes
  // arrive as written) instead of a pipe.
  bool terminal = false;
  // The width of that terminal; 0 leaves it unknown.
  unsigned short columns = 0;
  // The terminal's description, TERM, or none to leave it unset.
  std::optional<std::string> term = "xterm-256color";
  // Where terminfo entries are read from besides the system's, TERMINFO, or none.
  std::optional<std::string> terminfo;
  // Further variables of its environment, each NAME=value.
  std::vector<std::string> environment;
  // Standard output on a pipe that is read into CommandResult::output.
  bool capture_output = true;
  // Runs in the child just before exec: redirect, close, drop privileges.
  std::function<void()> prepare;
  // Closes standard output's pipe once this much of it has arrived, as a
  // reader such as head(1) that has what it wants does.
  std::size_t output_limit = 0;
  // Takes standard output as it arrives, in place of CommandResult::output.
  std::function<void(std::string_view chunk)> take_output;
  // Runs in the parent after each read, with what has arrived so far.
  std::function<void(pid_t child, const CommandResult& so_far)> watch;
};

// Runs the built command with these arguments, with TERM pinned to what
// options say, and waits for it to end.
CommandResult RunCommand(const std::vector<std::string>& arguments, const CommandOptions& options = {});

// The user and group "nobody".
inline constexpr uid_t NobodyId = 65534;

// In a child: become the unprivileged user "nobody" when running as root, so
// that file permissions apply. Ends the child when that fails.
void DropPrivileges();

// In a child: put the file at path on descriptor fd, opened with flags.
void Redirect(int fd, const std::string& path, int flags);
