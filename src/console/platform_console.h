#pragma once

#include <memory>

#include "console/console.h"

// The console of this platform on the process's standard error. The copy
// goes to standard output when copy_on_standard_output is true; no progress
// line is drawn where that is the console's own terminal.
std::unique_ptr<Console> OpenConsole(bool copy_on_standard_output);
