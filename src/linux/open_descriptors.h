#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The descriptors of the character device device that this system's
// processes hold open, each by its name under /proc ("/proc/PID/fd/N"):
// every process's descriptors are looked at, those of several processes at
// once, so that thousands of processes take a few of them.
std::vector<std::string> OpenDescriptorsOfDevice(dev_t device);
