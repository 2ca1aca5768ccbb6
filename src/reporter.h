#pragma once

#include <string_view>

#include "console/console.h"
#include "copy_watcher.h"

// What the command tells the user, on the console as the run sequence
// drives it. After every write it looks at the break request; a break ends
// the run there with "^C" and status 255. While the copy runs, a break only
// ends a wait that may never end or the copy of a source with no size, and
// the progress line says that it will end the run.
class Reporter final : public CopyWatcher {
 public:
  explicit Reporter(Console& console) : console_(console) {}

  void SetForeground(Colour colour) { console_.SetForeground(colour); }
  // The tone; a break key pressed meanwhile leaves no echo for the next text
  // to be glued to.
  void Beep();
  void WriteText(std::string_view text);
  void WriteLineEnd();
  // A text and its line end, counted as one write.
  void WriteLine(std::string_view text);
  // A message as a white head, then a light grey tail and its line end. An
  // outcome that comes before the copy is two writes, with a break point
  // after each; a report of the copy is one write, so that a break cannot
  // cut it in two.
  void WriteOutcome(std::string_view head, std::string_view tail);
  void WriteReport(std::string_view head, std::string_view tail);

  // Ends the process with status, or with 255 after a break request.
  [[noreturn]] void EndRun(int status);

  // The copy is about to start: keys typed during it leave nothing on the screen.
  void HideTypedKeys() { console_.HideTypedKeys(); }

  bool BreakRequested() override;
  void Copied(std::int64_t copied, std::optional<std::int64_t> total) override;
  void CopyGoesTo(NativeHandle destination) override { console_.CopyGoesTo(destination); }
  // Erases the progress line, if the copy showed one.
  void EndProgress() { console_.EndProgress(); }

 private:
  void ActOnBreakRequest();

  Console& console_;
};
