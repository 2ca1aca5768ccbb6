#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "system_facts.h"

// The connection that the fdinfo text of a descriptor of /dev/fuse names
// ("fuse_connection:" and its file system's device number as the kernel
// keeps it, see ConnectionOf), as Linux 6.16 and later tell it; none where
// it names none.
std::optional<unsigned> FuseConnectionIn(const std::string& fdinfo);

// The connection a FUSE file system of device is served on: its number as
// the kernel keeps it, the major above a 20-bit minor. A plain FUSE mount has
// a device of major 0, so only its minor shows; a block device's server
// (fuseblk: ntfs-3g, exfat-fuse) has the block device's whole number.
unsigned ConnectionOf(dev_t device);

// Every process that facts show holding /dev/fuse open, found by its
// folder under /proc, with the connection it serves where its fdinfo tells.
std::vector<FuseServer> FindFuseServers(SystemFacts& facts);
