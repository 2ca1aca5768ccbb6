#include "console/linux/terminal_sequences.h"

#include <term.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// What setupterm and tputs return on success (curses.h's OK).
constexpr int Done = 0;

// tputs hands its output a character at a time to a function without a
// context; it lands here, for the one call that is running.
std::string* padded_output = nullptr;

int AppendCharacter(int character) {
  padded_output->push_back(static_cast<char>(character));
  return character;
}

// The capability name of the entry, with its padding as tputs applies it,
// or an empty string where the entry has none.
std::string Capability(const char* name) {
  // tigetstr takes a writable name in older declarations.
  const char* const found = ::tigetstr(const_cast<char*>(name));
  // (char*)-1 says that name is no string capability; null, that the entry lacks it.
  if (found == nullptr || reinterpret_cast<std::intptr_t>(found) == -1) return "";
  std::string sequence;
  padded_output = &sequence;
  const int put = ::tputs(found, 1, AppendCharacter);
  padded_output = nullptr;
  return put == Done ? sequence : "";
}

}  // namespace

std::optional<TerminalSequences> ReadTerminalSequences(int fd) {
  const char* const name = std::getenv("TERM");
  if (name == nullptr || *name == '\0') return std::nullopt;
  int error = 0;
  if (::setupterm(name, fd, &error) != Done) return std::nullopt;
  TerminalSequences sequences;
  sequences.start_bold = Capability("bold");
  sequences.end_attributes = Capability("sgr0");
  sequences.line_start = Capability("cr");
  sequences.erase_line_rest = Capability("el");
  sequences.erase_screen_rest = Capability("ed");
  // tigetnum takes a writable name in older declarations; -1 and -2 say none.
  sequences.width = std::max(0, ::tigetnum(const_cast<char*>("cols")));
  return sequences;
}
