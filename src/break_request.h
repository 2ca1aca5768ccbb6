#pragma once

// Makes SIGINT, the terminal's break key, set a flag and nothing else. A
// blocking call it interrupts fails with EINTR, so that a wait can be given
// up. Leaves SIGINT ignored when the command was started with it ignored, as
// a background job is.
void WatchBreakRequests();

// Tells whether a break was requested and not yet taken.
bool BreakRequested();

// Tells whether a break was requested since the last call, and clears it.
bool TakeBreakRequest();
