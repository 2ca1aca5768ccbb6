#pragma once

#include <string>
#include <vector>

// The command's one run, on the arguments after its own name (UTF-8 on
// every platform). Ends the process with the run's exit status; returns
// only the status of a process that could not be readied.
int RunBrimul(const std::vector<std::string>& arguments);
