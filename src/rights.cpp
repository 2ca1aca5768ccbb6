#include "rights.h"

namespace {

// The permissions a copy may take from its source's mode: read and write.
constexpr std::uint32_t ReadWriteBits = 0666;
// Only its owner may use it.
constexpr std::uint32_t OwnerOnly = 0600;

// The umask's read and write bits that lower an entry: its owner, group or
// other bits, as lowered_by says.
std::uint32_t UmaskBitsOf(AccessEntry::LoweredBy lowered_by, std::uint32_t umask) {
  switch (lowered_by) {
    case AccessEntry::LoweredBy::Owner:
      return (umask >> 6U) & 7U;
    case AccessEntry::LoweredBy::Group:
      return (umask >> 3U) & 7U;
    case AccessEntry::LoweredBy::Others:
      return umask & 7U;
    case AccessEntry::LoweredBy::Nothing:
      break;
  }
  return 0;
}

}  // namespace

CopyRights RightsForCopy(const FileRights& source, std::uint32_t umask) {
  switch (source.form) {
    case FileRights::Form::NoAccessList:
      return {.mode = source.mode & ReadWriteBits, .access_list = std::nullopt};
    case FileRights::Form::Unreadable:
      return {.mode = OwnerOnly, .access_list = std::nullopt};
    case FileRights::Form::AccessList:
      break;
  }
  // Its owner's alone until the list is given, so that nobody the list
  // shuts out can open it first.
  CopyRights copy{.mode = OwnerOnly, .access_list = source.entries};
  for (AccessEntry& entry : *copy.access_list) {
    const std::uint32_t lowered = UmaskBitsOf(entry.lowered_by, umask);
    entry.read = entry.read && (lowered & 4U) == 0;
    entry.write = entry.write && (lowered & 2U) == 0;
    entry.execute = false;
  }
  return copy;
}
