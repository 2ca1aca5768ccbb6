#pragma once

#include <optional>
#include <string>

// The sequences that the terminal's terminfo entry gives for what the
// console draws, padding already applied; each empty where the entry has
// none.
struct TerminalSequences {
  std::string start_bold;
  // Normal text, whatever was on.
  std::string end_attributes;
  std::string line_start;
  std::string erase_line_rest;
  std::string erase_screen_rest;
  // The entry's width in columns, or 0 where it gives none.
  int width = 0;
};

// Reads the entry of the terminal that TERM names, for the terminal on fd.
// Returns none where TERM is unset or empty, or names no entry.
std::optional<TerminalSequences> ReadTerminalSequences(int fd);
