#pragma once

// What the platform tells of standard error and of where the copy goes.
struct ConsoleFacts {
  // Standard error is a terminal, or a Windows console, that shows what it is given.
  bool is_terminal = false;
  // Standard error is the source's or the destination's file.
  bool in_files = false;
  // The copy goes to that terminal itself, by whatever name.
  bool copy_on_terminal = false;
};

// What the console does in this run, decided once for every platform.
struct ConsoleRole {
  // Writes nothing at all: standard error is a file of the copy's, where a
  // text would change the source or end up in the copy.
  bool silent = false;
  // The copy's bytes share the terminal with the console's texts: no
  // progress line is drawn into them, and a text after the copy starts on
  // a fresh line. A terminal that is a file of the copy's counts as one.
  bool copy_on_terminal = false;
};

ConsoleRole RoleOf(const ConsoleFacts& facts);
