#include "reporter.h"

#include <cstdlib>

#include "break_request.h"
#include "messages.h"

namespace {
constexpr int BreakStatus = 255;
}

// The break key's echo, all in one rule: the console only tells whether the
// terminal's own "^C" is still to be seen, and erases it when asked. A key
// pressed during the tone has its echo erased, so that the message that
// follows starts on a clean line; when the run ends on a break, the command
// writes "^C" itself unless the terminal's is still there to be seen.
void Reporter::Beep() {
  console_.Beep();
  if (PendingBreak() == BreakOrigin::Keyboard) console_.EraseBreakKeyEcho();
}

void Reporter::WriteText(std::string_view text) {
  console_.WriteText(text);
  ActOnBreakRequest();
}

void Reporter::WriteLineEnd() {
  console_.WriteLineEnd();
  ActOnBreakRequest();
}

void Reporter::WriteLine(std::string_view text) {
  console_.WriteText(text);
  WriteLineEnd();
}

void Reporter::WriteOutcome(std::string_view head, std::string_view tail) {
  SetForeground(Colour::White);
  WriteText(head);
  SetForeground(Colour::LightGrey);
  WriteLine(tail);
}

void Reporter::WriteReport(std::string_view head, std::string_view tail) {
  console_.SetForeground(Colour::White);
  console_.WriteText(head);
  console_.SetForeground(Colour::LightGrey);
  console_.WriteText(tail);
  WriteLineEnd();
}

void Reporter::EndRun(int status) {
  ActOnBreakRequest();
  std::exit(status);
}

bool Reporter::BreakRequested() { return PendingBreak() != BreakOrigin::None; }

void Reporter::Copied(std::int64_t copied, std::optional<std::int64_t> total) {
  console_.ShowProgress(copied, total, PendingBreak() != BreakOrigin::None);
}

void Reporter::ActOnBreakRequest() {
  const BreakOrigin origin = TakeBreakRequest();
  if (origin == BreakOrigin::None) return;
  // A key pressed on the terminal shows "^C" by itself, where it still can.
  if (origin != BreakOrigin::Keyboard || !console_.ShowsBreakKeyEcho()) console_.WriteText(BreakEcho);
  console_.WriteLineEnd();
  // The colour the console is to be left in, whatever step the break cut in on.
  console_.SetForeground(Colour::LightGrey);
  std::exit(BreakStatus);
}
