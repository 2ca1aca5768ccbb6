#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "console/progress_pacing.h"

// The console on a descriptor it does not own. On a terminal that takes
// escape sequences: white as bold and light grey as normal text in the
// terminal's own foreground, CR LF line ends, a 120 ms tone and a progress
// line for long copies, unless the copy itself goes to that terminal. On a
// terminal that takes none (TERM unset, empty or "dumb"): plain texts with
// CR LF, and the tone. Anywhere else: plain text and LF, no bell, no pause
// and no progress, and nothing at all when the descriptor is a file of the
// copy's. Write failures are dropped, as the console has nowhere to report
// them.
class TerminalConsole final : public Console {
 public:
  // copy_on_terminal: the copy goes to this terminal, by whatever name.
  // in_files: the descriptor is the source's or the destination's file.
  TerminalConsole(int fd, bool copy_on_terminal, bool in_files);

  void SetForeground(Colour colour) override;
  void WriteText(std::string_view text) override;
  void WriteLineEnd() override;
  void Beep() override;
  void ShowProgress(std::int64_t copied, std::optional<std::int64_t> total, bool stopping) override;
  void EndProgress() override;
  bool ShowsBreakKeyEcho() override;
  void EraseBreakKeyEcho() override;

 private:
  void Write(std::string_view text) const;
  // While the copy runs, the terminal echoes the break key as nothing, so
  // that no echo is left where no frame covers it.
  void HideBreakKeyEcho();
  void RestoreBreakKeyEcho();

  int fd_;
  bool is_terminal_;
  bool silent_;
  bool styled_;
  bool copy_on_terminal_;
  std::optional<Colour> foreground_;
  ProgressPacing pacing_;
  // A frame of the progress line is on the screen.
  bool frame_shown_ = false;
  // The break key's echo, if there was one, was drawn over, erased or hidden.
  bool echo_hidden_ = false;
  bool copy_started_ = false;
  // The copy's bytes went to this terminal, so the cursor may be anywhere on its line.
  bool fresh_line_due_ = false;
  // The terminal's modes before the echo was hidden, to be put back.
  std::optional<termios> echoing_modes_;
};
