#pragma once

// Holds SIGPIPE back while the copy runs: a write to a reader that went away
// then fails with EPIPE, and the run can tidy the screen before the signal
// ends it.
void HoldBrokenPipe();

// Lets a SIGPIPE that was held back end the process, as it would have at
// once; returns when there was none, or when SIGPIPE was ignored at start
// (the failed write is then reported like any other).
void ReleaseBrokenPipe();
