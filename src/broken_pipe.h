#pragma once

// Holds back, while the copy runs, the signal with which the system ends a
// process that writes to a pipe whose reader went away (SIGPIPE on Linux;
// Windows has none): the write then fails, and the run can tidy the screen
// before the signal ends it.
void HoldBrokenPipe();

// Lets a signal that was held back end the process, as it would have at
// once; returns when there was none, or where the platform has no such
// signal or it was ignored at start (the failed write is then reported like
// any other).
void ReleaseBrokenPipe();
