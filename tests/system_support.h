#pragma once

#include <sys/types.h>

#include <string>

// Tells why this process cannot give a child a private mount namespace, or
// returns an empty string when it can.
std::string WhyNoMountNamespace();

// In a child: enter a private mount namespace, so that mounts made in it are
// seen by nothing else. Ends the child when that fails.
void EnterPrivateMountNamespace();

// Waits until process pid sleeps in the system call number. Returns false if
// it ended or did not get there within ten seconds.
bool WaitUntilInSystemCall(pid_t pid, long number);
