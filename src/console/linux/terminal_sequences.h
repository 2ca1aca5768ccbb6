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

// How an entry pads its sequences, as its flags and numbers say.
struct TerminalPadding {
  // A delay can only be waited out: the entry has no pad character.
  bool waits = false;
  // Only mandatory delays count: the terminal stops the flow itself.
  bool flow_controlled = false;
  // Delays count at this speed and faster; -1 where the entry sets none.
  int from_speed = -1;
  char pad = '\0';
  // The terminal's speed in bits per second.
  long speed = 0;
};

// The capability string with its delays ("$<5>", "$<1500/>", "$<2*>")
// rendered as pad characters, as tputs pads at the terminal's speed, but
// never by waiting: a delay that only a wait could give (npc) is left out,
// so that drawing never holds the run.
std::string Rendered(const std::string& capability, const TerminalPadding& padding);

// Reads the entry of the terminal that TERM names, for the terminal on fd.
// Returns none where TERM is unset or empty, or names no entry.
std::optional<TerminalSequences> ReadTerminalSequences(int fd);
