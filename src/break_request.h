#pragma once

// Where a break request came from: the break key, whose echo a terminal may
// have shown already, or another program (kill(1) on Linux).
enum class BreakOrigin { None, Keyboard, Program };

// Makes the break request (Ctrl-C: SIGINT on Linux; Ctrl-C and Ctrl-Break on
// a Windows console) set a flag and nothing else. On Linux a blocking call it
// interrupts fails with EINTR, so that a wait can be given up; on Windows it
// cuts nothing short. On Linux SIGINT stays ignored when the command was
// started with it ignored, as a background job is. Returns false where
// the break cannot be watched: it would then end the process part-way
// through a copy that is meant to be left whole.
bool WatchBreakRequests();

// Tells where the break requested and not yet taken came from, or None.
BreakOrigin PendingBreak();

// Tells where the break requested since the last call came from, or None,
// and clears it.
BreakOrigin TakeBreakRequest();
