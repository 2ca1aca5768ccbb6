#pragma once

#include <termios.h>

#include <string>

// What a terminal holds once the command on it has ended: its modes, and
// the keys typed that nobody has read yet.
struct TerminalAfterwards {
  bool reported = false;
  tcflag_t input_modes = 0;
  tcflag_t local_modes = 0;
  std::string keys;
};

// In the child, as a run's prepare step on a terminal: the command runs in
// a process of its own, while this one keeps the terminal, ignoring every
// signal that is sent to the group (the break key, a kill(2) of -pid) so
// that only the command takes them; once the command has ended, it writes
// what the terminal holds to report and ends as the command did.
void ReportTerminalAfterwards(const std::string& report);

// What ReportTerminalAfterwards wrote to report; reported is false where it
// wrote nothing.
TerminalAfterwards ReadTerminalAfterwards(const std::string& report);
