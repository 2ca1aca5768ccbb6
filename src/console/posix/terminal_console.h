#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "console/progress_pacing.h"

// The console on a descriptor it does not own. On a terminal: white as bold
// and light grey as normal text in the terminal's own foreground, CR LF line
// ends, a 120 ms tone and a progress line for long copies, unless the copy
// itself goes to that terminal. Anywhere else: plain text and LF, no bell,
// no pause and no progress. Write failures are dropped, as the console has
// nowhere to report them.
class TerminalConsole final : public Console {
 public:
  // copy_fd: where the copy is written when it is a descriptor the command
  // was given (standard output), or -1.
  TerminalConsole(int fd, int copy_fd);

  void SetForeground(Colour colour) override;
  void WriteText(std::string_view text) override;
  void WriteLineEnd() override;
  void Beep() override;
  void ShowProgress(std::int64_t copied, std::optional<std::int64_t> total, bool stopping) override;
  void EndProgress() override;
  bool ShowsBreakKeyEcho() override;
  void EraseBreakKeyEcho() override;

 private:
  int fd_;
  bool is_terminal_;
  bool shows_progress_;
  std::optional<Colour> foreground_;
  ProgressPacing pacing_;
  // A frame of the progress line is on the screen.
  bool frame_shown_ = false;
  // The break key's echo, if there was one, was drawn over or erased.
  bool echo_hidden_ = false;
};
