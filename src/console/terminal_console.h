#pragma once

#include <optional>
#include <string_view>

#include "console/console.h"

// The console on a descriptor it does not own. On a terminal: white as bold
// and light grey as normal text in the terminal's own foreground, CR LF line
// ends, a 120 ms tone and a progress line for long copies. Anywhere else:
// plain text and LF, no bell, no pause and no progress. Write failures are
// dropped, as the console has nowhere to report them.
class TerminalConsole final : public Console {
 public:
  explicit TerminalConsole(int fd);

  void SetForeground(Colour colour) override;
  void WriteText(std::string_view text) override;
  void WriteLineEnd() override;
  void Beep() override;
  void ShowProgress(off_t copied, std::optional<off_t> total, bool stopping) override;
  void EndProgress() override;
  bool ShowsBreakKeyEcho() override;

 private:
  int fd_;
  bool is_terminal_;
  std::optional<Colour> foreground_;
  // Seconds on the monotonic clock: when the copy began, when the progress
  // line was last drawn (if it was).
  std::optional<double> copy_start_;
  std::optional<double> last_drawn_;
};
