#include "break_request.h"

#include <signal.h>

#include <csignal>

namespace {

// 0, or the BreakOrigin of the last request.
volatile std::sig_atomic_t break_requested = 0;

// The terminal's line discipline sends its signals from the kernel; kill(2)
// and sigqueue(3) say SI_USER and SI_QUEUE.
void OnBreak(int /*signal*/, siginfo_t* info, void* /*context*/) {
  const BreakOrigin origin = info->si_code == SI_KERNEL ? BreakOrigin::Keyboard : BreakOrigin::Program;
  break_requested = static_cast<std::sig_atomic_t>(origin);
}

}  // namespace

bool WatchBreakRequests() {
  struct sigaction previous = {};
  if (::sigaction(SIGINT, nullptr, &previous) != 0) return false;
  if (previous.sa_handler == SIG_IGN) return true;
  struct sigaction action = {};
  action.sa_sigaction = OnBreak;
  ::sigemptyset(&action.sa_mask);
  // No SA_RESTART: every call that can wait retries EINTR where it is made,
  // and the open of a FIFO that waits for a reader must be able to stop.
  action.sa_flags = SA_SIGINFO;
  return ::sigaction(SIGINT, &action, nullptr) == 0;
}

BreakOrigin PendingBreak() { return static_cast<BreakOrigin>(break_requested); }

BreakOrigin TakeBreakRequest() {
  const auto origin = static_cast<BreakOrigin>(break_requested);
  break_requested = 0;
  return origin;
}
