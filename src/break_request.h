#pragma once

// Where a break request came from: the terminal's break key, whose echo the
// terminal may have shown already, or another program (kill(1)).
enum class BreakOrigin { None, Keyboard, Program };

// Makes SIGINT, the terminal's break key, set a flag and nothing else. A
// blocking call it interrupts fails with EINTR, so that a wait can be given
// up. Leaves SIGINT ignored when the command was started with it ignored, as
// a background job is.
void WatchBreakRequests();

// Tells where the break requested and not yet taken came from, or None.
BreakOrigin PendingBreak();

// Tells where the break requested since the last call came from, or None,
// and clears it.
BreakOrigin TakeBreakRequest();
