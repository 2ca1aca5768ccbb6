#pragma once

#include <optional>
#include <string>
#include <vector>

#include "system_facts.h"

// The connection that the fdinfo text of a descriptor of /dev/fuse names
// ("fuse_connection:" and the minor number of its file system's device), as
// Linux 6.16 and later tell it; none where it names none.
std::optional<unsigned> FuseConnectionIn(const std::string& fdinfo);

// Every process that facts show holding /dev/fuse open, found by its
// folder under /proc, with the connection it serves where its fdinfo tells.
std::vector<FuseServer> FindFuseServers(SystemFacts& facts);
