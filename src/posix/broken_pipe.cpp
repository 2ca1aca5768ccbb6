#include "broken_pipe.h"

#include <signal.h>

namespace {

sigset_t BrokenPipe() {
  sigset_t signals;
  ::sigemptyset(&signals);
  ::sigaddset(&signals, SIGPIPE);
  return signals;
}

}  // namespace

// sigprocmask fails only for a bad request or set, and these are constants.
void HoldBrokenPipe() {
  const sigset_t signals = BrokenPipe();
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
}

void ReleaseBrokenPipe() {
  const sigset_t signals = BrokenPipe();
  ::sigprocmask(SIG_UNBLOCK, &signals, nullptr);
}
