/*
 * Carries a file's access list from the source to its copy in two halves. RightsOfFile turns each
 * entry that applies into an AccessEntry, which holds the entry's raw bytes beside read, write and
 * execute flags taken from its mask. SecurityDescriptorOf later drops from those bytes the access
 * whose flag is no longer set, and packs the entries into a descriptor. Both halves give up on the
 * whole list when one entry fails, because a list with a gap could allow more than the source did.
 */
#include "copy_rights.h"

#include <aclapi.h>
#include <windows.h>

#include <cstddef>
#include <cstring>

namespace {

constexpr auto AllAccess = static_cast<ACCESS_MASK>(GENERIC_ALL);
constexpr auto ReadAccess = static_cast<ACCESS_MASK>(FILE_READ_DATA | GENERIC_READ);
constexpr auto WriteAccess = static_cast<ACCESS_MASK>(FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE);
constexpr auto ExecuteAccess = static_cast<ACCESS_MASK>(FILE_EXECUTE | GENERIC_EXECUTE);

// Every kind of entry has its access mask right after its header.
ACCESS_MASK MaskOf(const std::string& entry) {
  ACCESS_MASK mask = 0;
  std::memcpy(&mask, entry.data() + sizeof(ACE_HEADER), sizeof mask);
  return mask;
}

// An entry of a DACL as the copy takes it: its own, not inherited, with
// GENERIC_ALL spelt out; none where it does not apply to the file itself or
// cannot be read.
std::optional<AccessEntry> EntryOf(const void* found) {
  const auto* header = static_cast<const ACE_HEADER*>(found);
  // Everything below reads and rewrites the mask, so an entry too short to hold one is turned away
  // first.
  if (header->AceSize < sizeof(ACE_HEADER) + sizeof(ACCESS_MASK)) return std::nullopt;
  std::string entry(static_cast<const char*>(found), header->AceSize);
  ACE_HEADER own = *header;
  constexpr BYTE Inheritance = INHERITED_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE;
  own.AceFlags = static_cast<BYTE>(own.AceFlags & ~Inheritance);
  std::memcpy(entry.data(), &own, sizeof own);
  ACCESS_MASK mask = MaskOf(entry);
  // GENERIC_ALL is a single bit that would still grant execute after the execute bits were
  // cleared. Spelt out it is 0x1F01FF, and taking execute away leaves 0x1F01DF.
  if ((mask & AllAccess) != 0) mask = (mask & ~AllAccess) | FILE_ALL_ACCESS;
  std::memcpy(entry.data() + sizeof(ACE_HEADER), &mask, sizeof mask);
  return AccessEntry{.platform_form = entry,
                     .lowered_by = AccessEntry::LoweredBy::Nothing,
                     .read = (mask & ReadAccess) != 0,
                     .write = (mask & WriteAccess) != 0,
                     .execute = (mask & ExecuteAccess) != 0};
}

// The entry's bytes with only the access it gives.
std::string WithItsAccess(const AccessEntry& entry) {
  std::string written = entry.platform_form;
  ACCESS_MASK mask = MaskOf(written);
  // Bits are only ever cleared: a flag that is set adds nothing the entry lacked, and bits outside
  // the three masks, such as DELETE, stay as they were.
  if (!entry.read) mask &= ~ReadAccess;
  if (!entry.write) mask &= ~WriteAccess;
  if (!entry.execute) mask &= ~ExecuteAccess;
  std::memcpy(written.data() + sizeof(ACE_HEADER), &mask, sizeof mask);
  return written;
}

}  // namespace

FileRights RightsOfFile(NativeHandle source) {
  const auto unreadable = [] { return FileRights{.form = FileRights::Form::Unreadable, .mode = 0, .entries = {}}; };
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR found = nullptr;
  const DWORD asked =
      ::GetSecurityInfo(source, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &found);
  if (asked == ERROR_NOT_SUPPORTED) return {.form = FileRights::Form::NoAccessList, .mode = 0, .entries = {}};
  if (asked != ERROR_SUCCESS) return unreadable();
  // A missing DACL lets everyone in, while one with no entries lets nobody in; the second stays an
  // AccessList with empty entries.
  FileRights rights{.form = dacl != nullptr ? FileRights::Form::AccessList : FileRights::Form::NoAccessList,
                    .mode = 0,
                    .entries = {}};
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(dacl, i, &entry)) {
      // Leaves the loop rather than the function, so that the descriptor is still freed.
      rights = unreadable();
      break;
    }
    if ((static_cast<const ACE_HEADER*>(entry)->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    std::optional<AccessEntry> taken = EntryOf(entry);
    if (!taken) {
      rights = unreadable();
      break;
    }
    // The entry holds its own copy of the bytes, since dacl points into found, which is freed
    // below.
    rights.entries.push_back(std::move(*taken));
  }
  ::LocalFree(found);
  return rights;
}

std::optional<std::string> SecurityDescriptorOf(const std::vector<AccessEntry>& entries) {
  std::vector<std::string> written;
  // An ACL is its 8-byte header followed by its entries: two of 20 bytes make 48.
  DWORD size = sizeof(ACL);
  for (const AccessEntry& entry : entries) {
    if (entry.platform_form.size() < sizeof(ACE_HEADER) + sizeof(ACCESS_MASK)) return std::nullopt;
    written.push_back(WithItsAccess(entry));
    size += static_cast<DWORD>(written.back().size());
  }
  std::vector<std::byte> acl(size);
  auto* list = reinterpret_cast<PACL>(acl.data());
  if (!::InitializeAcl(list, size, ACL_REVISION_DS)) return std::nullopt;
  for (std::string& entry : written) {
    // MAXDWORD appends, which keeps the source's order; Windows goes through entries in turn, so a
    // denial moved behind a grant could lose its effect.
    if (!::AddAce(list, ACL_REVISION_DS, MAXDWORD, entry.data(), static_cast<DWORD>(entry.size()))) return std::nullopt;
  }
  SECURITY_DESCRIPTOR absolute{};
  if (!::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&absolute, TRUE, list, FALSE) ||
      !::SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return std::nullopt;
  }
  // The absolute form only points at acl, which ends with this function; the self-relative form
  // holds everything in one block. The first call just asks for its size.
  DWORD relative_size = 0;
  ::MakeSelfRelativeSD(&absolute, nullptr, &relative_size);
  std::string relative(relative_size, '\0');
  if (relative_size == 0 || !::MakeSelfRelativeSD(&absolute, relative.data(), &relative_size)) return std::nullopt;
  return relative;
}
