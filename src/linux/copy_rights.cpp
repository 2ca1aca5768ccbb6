#include "copy_rights.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>

#include "file_io.h"

namespace {

constexpr const char* AccessAclName = "system.posix_acl_access";
// A four-byte version, then entries of a two-byte tag, a two-byte
// permission set and a four-byte id, all little-endian.
constexpr std::size_t HeaderSize = 4;
constexpr std::size_t EntrySize = 8;
constexpr std::size_t PermissionOffset = 2;
constexpr unsigned char ExecutePermission = 1;
// The tags of the entries that a new file's mode bits stand for.
constexpr unsigned char OwnerTag = 0x01;
constexpr unsigned char GroupTag = 0x04;
constexpr unsigned char MaskTag = 0x10;
constexpr unsigned char OtherTag = 0x20;

// The permissions the umask takes out of an entry: its owner, group or
// other bits. With a mask entry the mask stands for the group bits, as it
// does in a file's mode.
unsigned UmaskBitsOf(unsigned char tag, bool has_mask, mode_t umask) {
  if (tag == OwnerTag) return (umask >> 6U) & 7U;
  if (tag == MaskTag || (tag == GroupTag && !has_mask)) return (umask >> 3U) & 7U;
  if (tag == OtherTag) return umask & 7U;
  return 0;
}

AccessAcl Unreadable() { return {.entries = std::nullopt, .unreadable = true}; }

}  // namespace

AccessAcl AccessAclForCopy(int fd, mode_t umask) {
  for (;;) {
    const ssize_t size = RetryInterrupted([&] { return ::fgetxattr(fd, AccessAclName, nullptr, 0); });
    // No ACL, or a file system that keeps none: the mode bits say it all.
    if (size == 0 || (size < 0 && (errno == ENODATA || errno == EOPNOTSUPP))) return {};
    if (size < 0) return Unreadable();
    std::string acl(static_cast<std::size_t>(size), '\0');
    const ssize_t got = RetryInterrupted([&] { return ::fgetxattr(fd, AccessAclName, acl.data(), acl.size()); });
    // It grew between the two calls: ask again.
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0 || static_cast<std::size_t>(got) < HeaderSize ||
        (static_cast<std::size_t>(got) - HeaderSize) % EntrySize != 0) {
      return Unreadable();
    }
    acl.resize(static_cast<std::size_t>(got));
    bool has_mask = false;
    for (std::size_t at = HeaderSize; at < acl.size(); at += EntrySize) {
      has_mask = has_mask || static_cast<unsigned char>(acl[at]) == MaskTag;
    }
    for (std::size_t at = HeaderSize; at < acl.size(); at += EntrySize) {
      const unsigned removed = ExecutePermission | UmaskBitsOf(static_cast<unsigned char>(acl[at]), has_mask, umask);
      char& permissions = acl[at + PermissionOffset];
      permissions = static_cast<char>(static_cast<unsigned char>(permissions) & ~removed);
    }
    return {.entries = acl, .unreadable = false};
  }
}

int SetAccessAcl(int fd, const std::string& acl) {
  return RetryInterrupted([&] { return ::fsetxattr(fd, AccessAclName, acl.data(), acl.size(), 0); }) == 0 ? 0 : errno;
}
