#pragma once

#include <cstdint>
#include <vector>

#include "rights.h"
#include "status.h"

// The rights of fd, whose permission bits are mode: its access ACL's
// entries where it has one, read from the kernel's own form (the xattr),
// so that it can be set on another file with no library; only mode bits
// where it has none, or where the file system keeps none.
FileRights RightsOfFile(int fd, std::uint32_t mode);

// Sets entries, read by RightsOfFile, as the access ACL of fd: Unsupported
// where the file system keeps no ACLs.
Status SetAccessAcl(int fd, const std::vector<AccessEntry>& entries);
