#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// What a file's access ACL is: its entries, none when the file has no ACL
// beyond its mode bits, or unreadable when it has one that cannot be read.
struct AccessAcl {
  std::optional<std::string> entries;
  bool unreadable = false;
};

// A file's access ACL in the kernel's own form, so that it can be set on
// another file as it is, with no library. Execute permissions are taken out,
// as a copy gets only read and write permissions, and the umask lowers the
// owner, mask and other entries as it lowers a new file's mode bits.
AccessAcl AccessAclForCopy(int fd, mode_t umask);

// Sets acl as the access ACL of fd. Returns 0 or the errno of the failure,
// such as EOPNOTSUPP where the file system keeps no ACLs.
int SetAccessAcl(int fd, const std::string& acl);
