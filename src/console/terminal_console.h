#pragma once

#include <optional>
#include <string_view>

#include "console/console.h"

// The console on a descriptor it does not own. On a terminal: colours, CR LF
// line ends and a 120 ms tone. Anywhere else: plain text and LF, no bell and
// no pause. Write failures are dropped, as the console has nowhere to report
// them.
class TerminalConsole final : public Console {
 public:
  explicit TerminalConsole(int fd);

  void SetForeground(Colour colour) override;
  void WriteText(std::string_view text) override;
  void WriteLineEnd() override;
  void Beep() override;

 private:
  int fd_;
  bool is_terminal_;
  std::optional<Colour> foreground_;
};
