/*
 * Writes to the console and looks for a break request after each write, ending the process if
 * there is one.
 */
#include "run.h"

#include <cstdlib>

#include "break_request.h"
#include "messages.h"

namespace {
constexpr int BreakStatus = 255;
}

void Run::WriteText(std::string_view text) {
  console_.WriteText(text);
  ActOnBreakRequest();
}

void Run::WriteLineEnd() {
  console_.WriteLineEnd();
  ActOnBreakRequest();
}

void Run::WriteLine(std::string_view text) {
  // Straight to the console, so that no break can part the text from its line end.
  console_.WriteText(text);
  WriteLineEnd();
}

void Run::End(int status) {
  // A break still pending wins over status: the process then ends with 255.
  ActOnBreakRequest();
  std::exit(status);
}

bool Run::StopWaiting() { return BreakRequested(); }

void Run::ActOnBreakRequest() {
  if (!TakeBreakRequest()) return;
  console_.WriteText(BreakEcho);
  console_.WriteLineEnd();
  std::exit(BreakStatus);
}
