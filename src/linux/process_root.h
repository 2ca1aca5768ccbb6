#pragma once

#include <optional>
#include <string>

#include "mount_facts.h"

// A name that goes through another process's root folder
// (/proc/PID/root/REST), as a container's files are reached from its host.
// The kernel follows it into that process's mount namespace, while a
// realpath of it would follow the link's text in this one's.
struct ProcessRoot {
  std::string root;   // /proc/PID/root
  std::string table;  // /proc/PID/mountinfo: its mounts, from that root
  std::string rest;   // the name from that root ("/" for the root itself)
};

// The process root name goes through; none where it goes through none.
std::optional<ProcessRoot> ProcessRootOf(const std::string& name);

// The full name of the file the name leads to, as a name through the same
// root: every link in the rest followed within that root. None where it
// leads to none, or to another process's folder of /proc there.
std::optional<std::string> FullNameWithin(const ProcessRoot& through);

// A mount of that process's table, its point named through its root.
MountFacts SeenThrough(const ProcessRoot& through, MountFacts mount);
