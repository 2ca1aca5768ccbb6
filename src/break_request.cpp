#include "break_request.h"

#include <signal.h>

#include <csignal>

namespace {

volatile std::sig_atomic_t break_requested = 0;

void OnBreak(int /*signal*/) { break_requested = 1; }

}  // namespace

void WatchBreakRequests() {
  struct sigaction previous {};
  if (::sigaction(SIGINT, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = OnBreak;
  ::sigemptyset(&action.sa_mask);
  // No SA_RESTART: every call that can wait retries EINTR where it is made,
  // and the open of a FIFO that waits for a reader must be able to stop.
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, nullptr);
}

bool BreakRequested() { return break_requested != 0; }

bool TakeBreakRequest() {
  if (break_requested == 0) return false;
  break_requested = 0;
  return true;
}
