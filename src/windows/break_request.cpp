#include "break_request.h"

#include <windows.h>

#include <atomic>

namespace {

// The console calls the handler on a thread of its own.
std::atomic<BreakOrigin> break_requested{BreakOrigin::None};
// The thread that runs the command, whose wait for a pipe a break may end.
HANDLE main_thread = nullptr;

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  break_requested = BreakOrigin::Keyboard;
  // A read that waits for a pipe is given up where the copy may stop there,
  // and taken up again otherwise; with no read under way this does nothing.
  if (main_thread != nullptr) ::CancelSynchronousIo(main_thread);
  return TRUE;
}

}  // namespace

void WatchBreakRequests() {
  // Without a handle of its own the break only cannot end a wait for a pipe.
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &main_thread, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    main_thread = nullptr;
  }
  // Without a console there is no break key to watch.
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

BreakOrigin PendingBreak() { return break_requested.load(); }

BreakOrigin TakeBreakRequest() { return break_requested.exchange(BreakOrigin::None); }
