#pragma once

// Puts a stand-in on each of descriptors 0, 1 and 2 that is closed: /dev/null
// for reading on 0 and 2, /dev/full for writing on 1. Otherwise the first
// file the command opens would take the place of a standard stream and
// receive what was meant for it; and every write to standard output,
// /dev/stdout too, must fail rather than vanish. Returns false when that
// cannot be done.
bool OpenStandardDescriptors();
