#include "access_acl.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>

namespace {

constexpr const char* AccessAclName = "system.posix_acl_access";
// A four-byte version, then entries of a two-byte tag, a two-byte
// permission set and a four-byte id, all little-endian.
constexpr std::size_t HeaderSize = 4;
constexpr std::size_t EntrySize = 8;
constexpr std::size_t PermissionOffset = 2;
constexpr unsigned char ExecutePermission = 1;

}  // namespace

std::optional<std::string> ReadAccessAcl(int fd) {
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, AccessAclName, nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::string acl(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::fgetxattr(fd, AccessAclName, acl.data(), acl.size());
    // It grew between the two calls: ask again.
    if (got < 0 && errno == ERANGE) continue;
    if (got <= 0 || (static_cast<std::size_t>(got) - HeaderSize) % EntrySize != 0) return std::nullopt;
    acl.resize(static_cast<std::size_t>(got));
    for (std::size_t at = HeaderSize + PermissionOffset; at < acl.size(); at += EntrySize) {
      acl[at] = static_cast<char>(static_cast<unsigned char>(acl[at]) & ~ExecutePermission);
    }
    return acl;
  }
}

int SetAccessAcl(int fd, const std::string& acl) {
  return ::fsetxattr(fd, AccessAclName, acl.data(), acl.size(), 0) == 0 ? 0 : errno;
}
