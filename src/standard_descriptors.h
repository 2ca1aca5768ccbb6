#pragma once

// Gives each of descriptors 0, 1 and 2 that is closed /dev/null, opened so
// that writing to it fails. Otherwise the first file the command opens would
// take the place of standard output or standard error and receive what was
// meant for them. Returns false when that cannot be done.
bool OpenStandardDescriptors();
