#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Ends every process of session sid: its leader first, so that it starts no
// more jobs, then each of its process groups, until none is left running, and
// reaps the ones that are this process's children, which every orphan of a
// test is (see no_process_left.cpp). Returns false if one was still running
// after ten seconds.
bool EndSession(pid_t sid);

// Once leader has ended, unreaped: ends what is left of its process group and
// reaps leader and them. Returns leader's wait status.
int EndProcessGroup(pid_t leader);

// Waits until process pid, which was told to end, has ended, and reaps it
// where it is this process's child; after ten seconds, ends it. Returns
// whether it ended by itself.
bool AwaitEnd(pid_t pid);

struct RunningChild {
  pid_t pid = 0;
  std::string command;  // its command line, words joined by blanks
};

// This process's children that are still running.
std::vector<RunningChild> RunningChildren();
