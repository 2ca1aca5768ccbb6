#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

// What a terminal shows after it was sent some bytes, from the top left
// corner of an empty screen: the text of each line and where the cursor
// stands. Knows what the command sends: text, CR, LF, CSI K (erase to the end
// of the line), CSI J (erase to the end of the screen), SGR (attributes,
// which show no text) and the choice of a character set (ESC ( B); other
// control characters, such as the bell, show nothing.
struct Screen {
  std::vector<std::string> lines;
  std::size_t row = 0;
  std::size_t column = 0;

  bool operator==(const Screen&) const = default;
};

// width: the terminal's columns, where text wraps to the next line; 0 for
// lines of any length.
Screen Replay(const std::string& bytes, std::size_t width = 0);

// The lines and the cursor, one a line, for a readable failure message.
void PrintTo(const Screen& screen, std::ostream* out);
