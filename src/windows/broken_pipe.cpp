#include "broken_pipe.h"

// Windows has no SIGPIPE: a write to a pipe whose reader went away fails,
// and is reported like any other failed write.
void HoldBrokenPipe() {}

void ReleaseBrokenPipe() {}
