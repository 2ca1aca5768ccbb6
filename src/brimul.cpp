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
#include "reporter.h"
#include "shift_copy.h"
#include "writes_into.h"

namespace {

// The usage and same-names outcomes, once the beep has sounded: the message
// on a line of its own, white throughout.
[[noreturn]] void EndRefused(Reporter& reporter, std::string_view message) {
  reporter.SetForeground(Colour::White);
  reporter.WriteLine(message);
  reporter.WriteLineEnd();
  reporter.SetForeground(Colour::LightGrey);
  reporter.EndRun(1);
}

[[noreturn]] void Refuse(Reporter& reporter, std::string_view message) {
  reporter.WriteLineEnd();
  reporter.Beep();
  EndRefused(reporter, message);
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

  const CopyFootings footings = FootingsOfCopy(source_name, destination_name);
  const std::unique_ptr<Console> console = OpenConsole(destination_name, ConsoleWritesIntoFiles(footings));
  Reporter reporter(*console);
  reporter.SetForeground(Colour::White);
  reporter.WriteLineEnd();
  reporter.WriteLine(Banner);
  reporter.WriteLineEnd();

  if (arguments.empty()) Refuse(reporter, Usage);
  if (DestinationIsSource(source_name, destination_name, footings)) Refuse(reporter, SameNames);
  if (!open_status.ok()) {
    reporter.Beep();
    reporter.WriteLineEnd();
    reporter.WriteOutcome(ErrorHead, NotFoundTail);
    reporter.EndRun(1);
  }

  reporter.Beep();
  reporter.WriteLineEnd();
  reporter.HideTypedKeys();
  // Both files open before the outcome is told (a break during the beep
  // makes none): only the open files may show that the destination is the
  // source (a FUSE server's other name of it), which is told as the same
  // names are.
  OpenedCopy opened;
  const CopyStatus ready = OpenForCopy(std::move(source), destination_name, reporter, opened);
  if (ready == CopyStatus::SameFile) EndRefused(reporter, SameNames);
  // A break that ended the wait for the destination (a FIFO's reader) ends
  // the run before its outcome, as one during the beep does.
  if (ready == CopyStatus::Interrupted) reporter.EndRun(1);
  reporter.WriteOutcome(SuccessHead, SuccessTail);
  HoldBrokenPipe();
  const CopyStatus copied =
      ready == CopyStatus::Copied ? ShiftCopy(std::move(opened), destination_name.has_value(), reporter) : ready;
  reporter.EndProgress();
  // A reader that went away ends the run as it ends cat, once the screen is tidy.
  ReleaseBrokenPipe();
  // An interrupted copy leaves the break request for EndRun to act on.
  if (copied == CopyStatus::WriteFailed || copied == CopyStatus::SameFile) {
    reporter.WriteReport(ErrorHead, WriteFailedTail);
  }
  if (copied == CopyStatus::ReadFailed) reporter.WriteReport(ErrorHead, ReadFailedTail);
  reporter.EndRun(copied == CopyStatus::Copied ? 0 : 1);
}
