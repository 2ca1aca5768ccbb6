/*
 * Plays a byte string into a grid of lines and a cursor, so that output can be compared by what it
 * shows. One pass moves the cursor, overwrites or erases text, then trims trailing blanks; the
 * printer writes the result between bars.
 */
#include "screen.h"

#include <cctype>

Screen Replay(const std::string& bytes, std::size_t width) {
  Screen screen;
  screen.lines.emplace_back();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char byte = bytes[i];
    std::string& line = screen.lines[screen.row];
    if (byte == '\r') {
      screen.column = 0;
    } else if (byte == '\n') {
      ++screen.row;
      // Row grows by one at a time, so this keeps it a valid index into lines.
      if (screen.row == screen.lines.size()) screen.lines.emplace_back();
    } else if (static_cast<unsigned char>(byte) < 0x20 && byte != '\x1b') {
      continue;  // the bell, and control characters a terminal shows as nothing
    } else if (byte == '\x1b' && i + 2 < bytes.size() && (bytes[i + 1] == '(' || bytes[i + 1] == ')')) {
      i += 2;  // a character set chosen, which shows nothing
    } else if (byte == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) != 0 || bytes[end] == ';')) {
        ++end;
      }
      if (end < bytes.size() && (bytes[end] == 'K' || bytes[end] == 'J') && screen.column < line.size()) {
        line.resize(screen.column);
      }
      if (end < bytes.size() && bytes[end] == 'J') screen.lines.resize(screen.row + 1);
      // Skips to the final byte; others, such as SGR's m, change nothing.
      i = end;
    } else {
      // A character past the last column goes to the start of the next line.
      if (width != 0 && screen.column >= width) {
        // The wrap waits for another character: at width 3, "abc" leaves the cursor at column 3.
        screen.column = 0;
        ++screen.row;
        if (screen.row == screen.lines.size()) screen.lines.emplace_back();
      }
      // Looked up afresh, since the wrap changes row and emplace_back may move the strings.
      std::string& here = screen.lines[screen.row];
      // LF keeps the column, so "ab\ncd" shows "cd" after two blanks.
      if (here.size() <= screen.column) here.resize(screen.column + 1, ' ');
      here[screen.column++] = byte;
    }
  }
  // Trailing blanks show as nothing.
  for (std::string& line : screen.lines) line.erase(line.find_last_not_of(' ') + 1);
  return screen;
}

void PrintTo(const Screen& screen, std::ostream* out) {
  *out << "\n";
  for (const std::string& line : screen.lines) *out << "|" << line << "|\n";
  *out << "cursor at line " << screen.row << ", column " << screen.column;
}
