#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "native_file.h"

// Foreground colours, as indices of the standard 16-colour text palette.
enum class Colour : std::uint8_t { LightGrey = 7, White = 15 };

// The terminal as the run sequence sees it. Only the implementation knows
// escape sequences, whether the stream is a terminal, and how a tone is made.
class Console {
 public:
  virtual ~Console() = default;
  // Text written from now on has this foreground; the background never changes.
  virtual void SetForeground(Colour colour) = 0;
  // Puts text on the screen at the cursor; where the console can, it holds
  // the text until its line's end, so that the line goes out whole, colours
  // and all, and no other program's text comes into it.
  virtual void WriteText(std::string_view text) = 0;
  // Moves the cursor to the first column of the next line, once the line so
  // far is on the screen.
  virtual void WriteLineEnd() = 0;
  // Sounds the short tone (220 Hz for 120 ms where the console makes tones;
  // a terminal that rings a bell instead still holds the run that long) and
  // returns when it is over. Off a terminal it does nothing.
  virtual void Beep() = 0;

  // The copy is about to start: from now until EndProgress, keys typed on
  // the console leave nothing on the screen, though they still reach
  // whoever reads the console next.
  virtual void HideTypedKeys() = 0;
  // Shows, on the line at the cursor, how far a copy that has run for a while
  // has come, and leaves the cursor at the start of that line; stopping says
  // that a break will end the run. Called often: it draws only now and then,
  // and may draw nothing at all.
  virtual void ShowProgress(std::int64_t copied, std::optional<std::int64_t> total, bool stopping) = 0;
  // Erases what ShowProgress drew, leaving the cursor at the start of its
  // line, and shows typed keys again.
  virtual void EndProgress() = 0;
  // The copy goes to the file destination, opened: where that is the
  // console's own terminal, by whatever name, no progress line is drawn
  // into it, and a text after the copy starts on a fresh line.
  virtual void CopyGoesTo(NativeHandle /*destination*/) {}
  // Tells whether the echo of the break key, which the terminal writes itself
  // when the key is pressed, is still to be seen.
  virtual bool ShowsBreakKeyEcho() = 0;
  // Erases the echo of the break key that the terminal may have written at
  // the cursor, so that the next text starts on a clean line; it is then no
  // longer seen.
  virtual void EraseBreakKeyEcho() = 0;
};
