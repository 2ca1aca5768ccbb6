#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "rights.h"
#include "status.h"

// The rights of fd, whose permission bits are mode: its access ACL's
// entries where it has one, read from the kernel's own form (the xattr),
// so that it can be set on another file with no library; only mode bits
// where it has none, or where the file system keeps none.
FileRights RightsOfFile(int fd, std::uint32_t mode);

// The rights an access ACL in the kernel's form (the xattr's bytes) gives
// a file whose permission bits are mode: Unreadable where the bytes are no
// ACL of the form's one version.
FileRights RightsInAccessAcl(std::string_view attribute, std::uint32_t mode);

// Sets entries, read by RightsOfFile, as the access ACL of fd: Unsupported
// where the file system keeps no ACLs.
Status SetAccessAcl(int fd, const std::vector<AccessEntry>& entries);
