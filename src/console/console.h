#pragma once

#include <cstdint>
#include <string_view>

// Foreground colours, as indices of the standard 16-colour text palette.
enum class Colour : std::uint8_t { LightGrey = 7, White = 15 };

// The terminal as the run sequence sees it. Only the implementation knows
// escape sequences, whether the stream is a terminal, and how a tone is made.
class Console {
 public:
  virtual ~Console() = default;
  // Text written from now on has this foreground; the background never changes.
  virtual void SetForeground(Colour colour) = 0;
  // Puts text on the screen at the cursor before returning.
  virtual void WriteText(std::string_view text) = 0;
  // Moves the cursor to the first column of the next line.
  virtual void WriteLineEnd() = 0;
  // Sounds a short 220 Hz tone and returns when it is over.
  virtual void Beep() = 0;
};
