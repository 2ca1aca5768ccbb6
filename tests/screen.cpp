#include "screen.h"

#include <cctype>

Screen Replay(const std::string& bytes) {
  Screen screen;
  screen.lines.emplace_back();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char byte = bytes[i];
    std::string& line = screen.lines[screen.row];
    if (byte == '\r') {
      screen.column = 0;
    } else if (byte == '\n') {
      ++screen.row;
      if (screen.row == screen.lines.size()) screen.lines.emplace_back();
    } else if (byte == '\a') {
      continue;
    } else if (byte == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) != 0 || bytes[end] == ';')) {
        ++end;
      }
      if (end < bytes.size() && bytes[end] == 'K' && screen.column < line.size()) line.resize(screen.column);
      i = end;
    } else {
      if (line.size() <= screen.column) line.resize(screen.column + 1, ' ');
      line[screen.column++] = byte;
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
