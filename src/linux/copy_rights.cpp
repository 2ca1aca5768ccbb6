#include "copy_rights.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "file_io.h"

namespace {

constexpr const char* AccessAclName = "system.posix_acl_access";
// A four-byte version, then entries of a two-byte tag, a two-byte
// permission set and a four-byte id, all little-endian.
constexpr std::size_t HeaderSize = 4;
constexpr unsigned char Version = 2;
constexpr std::size_t EntrySize = 8;
constexpr std::size_t PermissionOffset = 2;
constexpr unsigned ReadPermission = 4;
constexpr unsigned WritePermission = 2;
constexpr unsigned ExecutePermission = 1;
// The tags of the entries that a new file's mode bits stand for.
constexpr unsigned char OwnerTag = 0x01;
constexpr unsigned char GroupTag = 0x04;
constexpr unsigned char MaskTag = 0x10;
constexpr unsigned char OtherTag = 0x20;

// Which of the umask's owner, group and other bits lower an entry of tag:
// with a mask entry the mask stands for the group bits, as it does in a
// file's mode.
AccessEntry::LoweredBy LoweredByOf(unsigned char tag, bool has_mask) {
  if (tag == OwnerTag) return AccessEntry::LoweredBy::Owner;
  if (tag == MaskTag || (tag == GroupTag && !has_mask)) return AccessEntry::LoweredBy::Group;
  if (tag == OtherTag) return AccessEntry::LoweredBy::Others;
  return AccessEntry::LoweredBy::Nothing;
}

FileRights Unreadable() { return {.form = FileRights::Form::Unreadable, .mode = 0, .entries = {}}; }

FileRights ModeOnly(std::uint32_t mode) {
  return {.form = FileRights::Form::NoAccessList, .mode = mode, .entries = {}};
}

}  // namespace

FileRights RightsInAccessAcl(std::string_view attribute, std::uint32_t mode) {
  if (attribute.size() < HeaderSize || (attribute.size() - HeaderSize) % EntrySize != 0) return Unreadable();
  // The version, a little-endian word.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(attribute[at]); };
  if (byte(0) != Version || byte(1) != 0 || byte(2) != 0 || byte(3) != 0) return Unreadable();
  bool has_mask = false;
  for (std::size_t at = HeaderSize; at < attribute.size(); at += EntrySize) {
    has_mask = has_mask || static_cast<unsigned char>(attribute[at]) == MaskTag;
  }
  FileRights rights{.form = FileRights::Form::AccessList, .mode = mode, .entries = {}};
  for (std::size_t at = HeaderSize; at < attribute.size(); at += EntrySize) {
    const auto permissions = static_cast<unsigned char>(attribute[at + PermissionOffset]);
    rights.entries.push_back({.platform_form = std::string(attribute.substr(at, EntrySize)),
                              .lowered_by = LoweredByOf(static_cast<unsigned char>(attribute[at]), has_mask),
                              .read = (permissions & ReadPermission) != 0,
                              .write = (permissions & WritePermission) != 0,
                              .execute = (permissions & ExecutePermission) != 0});
  }
  return rights;
}

FileRights RightsOfFile(int fd, std::uint32_t mode) {
  for (;;) {
    const ssize_t size = RetryInterrupted([&] { return ::fgetxattr(fd, AccessAclName, nullptr, 0); });
    // No ACL, or a file system that keeps none: the mode bits say it all.
    if (size == 0 || (size < 0 && (errno == ENODATA || errno == EOPNOTSUPP))) return ModeOnly(mode);
    if (size < 0) return Unreadable();
    std::string acl(static_cast<std::size_t>(size), '\0');
    const ssize_t got = RetryInterrupted([&] { return ::fgetxattr(fd, AccessAclName, acl.data(), acl.size()); });
    // It grew between the two calls: ask again.
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return Unreadable();
    acl.resize(static_cast<std::size_t>(got));
    return RightsInAccessAcl(acl, mode);
  }
}

Status SetAccessAcl(int fd, const std::vector<AccessEntry>& entries) {
  std::string acl(HeaderSize, '\0');
  acl[0] = static_cast<char>(Version);
  for (const AccessEntry& entry : entries) {
    if (entry.platform_form.size() != EntrySize) return {.kind = Status::Failed};
    std::string written = entry.platform_form;
    written[PermissionOffset] =
        static_cast<char>((entry.read ? ReadPermission : 0U) | (entry.write ? WritePermission : 0U) |
                          (entry.execute ? ExecutePermission : 0U));
    written[PermissionOffset + 1] = '\0';
    acl += written;
  }
  const int set = RetryInterrupted([&] { return ::fsetxattr(fd, AccessAclName, acl.data(), acl.size(), 0); });
  return set == 0 ? Status{} : FailureOf(errno);
}
