#include "brimul.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "break_request.h"
#include "broken_pipe.h"
#include "console/platform_console.h"
#include "messages.h"
#include "process.h"
#include "run.h"
#include "same_file.h"
#include "shift_copy.h"

namespace {

// The usage and same-names outcomes: the message on a line of its own, white
// throughout.
[[noreturn]] void Refuse(Run& run, std::string_view message) {
  run.WriteLineEnd();
  run.Beep();
  run.SetForeground(Colour::White);
  run.WriteLine(message);
  run.WriteLineEnd();
  run.SetForeground(Colour::LightGrey);
  run.EndRun(1);
}

// An outcome line in two writes: its first word in white, then the rest in
// light grey, with a break point after each, as an outcome has.
void WriteHeadThenTail(Run& run, std::string_view head, std::string_view tail) {
  run.SetForeground(Colour::White);
  run.WriteText(head);
  run.SetForeground(Colour::LightGrey);
  run.WriteLine(tail);
}

}  // namespace

int RunBrimul(const std::vector<std::string>& arguments) {
  if (!PrepareProcess() || !WatchBreakRequests()) return 1;
  const std::string source_name = arguments.empty() ? "" : arguments[0];
  // Standard output only when there is no second argument: an empty one is a
  // file name like any other, though no file can have it.
  const std::optional<std::string> destination_name =
      arguments.size() > 1 ? std::optional<std::string>(arguments[1]) : std::nullopt;

  NativeFile source;
  const Status open_status = OpenSource(source_name, source);

  const RunFootings footings = FootingsOfRun(source_name, destination_name);
  const std::unique_ptr<Console> console = OpenConsole(destination_name, ConsoleWritesIntoFiles(footings));
  Run run(*console);
  run.SetForeground(Colour::White);
  run.WriteLineEnd();
  run.WriteLine(Banner);
  run.WriteLineEnd();

  if (arguments.empty()) Refuse(run, Usage);
  if (DestinationIsSource(source_name, destination_name, footings)) Refuse(run, SameNames);
  if (!open_status.ok()) {
    run.Beep();
    run.WriteLineEnd();
    WriteHeadThenTail(run, ErrorHead, NotFoundTail);
    run.EndRun(1);
  }

  run.Beep();
  run.WriteLineEnd();
  run.HideTypedKeys();
  WriteHeadThenTail(run, SuccessHead, SuccessTail);
  HoldBrokenPipe();
  const CopyStatus copied = ShiftCopy(std::move(source), destination_name, run);
  run.EndProgress();
  // A reader that went away ends the run as it ends cat, once the screen is tidy.
  ReleaseBrokenPipe();
  // An interrupted copy leaves the break request for EndRun to act on.
  if (copied == CopyStatus::WriteFailed) run.WriteReport(ErrorHead, WriteFailedTail);
  if (copied == CopyStatus::ReadFailed) run.WriteReport(ErrorHead, ReadFailedTail);
  run.EndRun(copied == CopyStatus::Copied ? 0 : 1);
}
