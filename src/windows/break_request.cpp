#include "break_request.h"

#include <windows.h>

#include <atomic>

namespace {

// The console calls the handler on a thread of its own.
std::atomic<BreakOrigin> break_requested{BreakOrigin::None};

// A read or write under way is left alone: cancelling a write may leave
// unknown how much of it was written, and a byte could be doubled.
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  break_requested = BreakOrigin::Keyboard;
  return TRUE;
}

}  // namespace

// Without a console there is no break key to watch, and the call fails:
// the run goes on all the same.
bool WatchBreakRequests() {
  static_cast<void>(::SetConsoleCtrlHandler(OnControl, TRUE));
  return true;
}

BreakOrigin PendingBreak() { return break_requested.load(); }

BreakOrigin TakeBreakRequest() { return break_requested.exchange(BreakOrigin::None); }
