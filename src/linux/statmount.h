#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "mount_facts.h"

// What the kernel itself tells of a file's mount (statx's unique mount ID
// and statmount(2), Linux 6.8), asking no file system.

// The unique ID of the mount that the file is on: descriptor's where it is
// one, else name's. None where the kernel does not tell it.
std::optional<std::uint64_t> UniqueMountIdOf(int descriptor, const std::string& name);

// The mount with that ID (see MountInReply).
std::optional<MountFacts> MountAskedOfTheKernel(std::uint64_t unique_id);

// The magic number of the file system that the file is on, as statfs(2)
// tells it: descriptor's where it is one, else name's. Asked of the mount
// where the kernel tells it, as statfs asks a FUSE server, which answers
// each time as slowly as it answers a read.
std::optional<std::uint64_t> FileSystemMagicOf(int descriptor, const std::string& name);
