#include "copy_rights.h"

#include <aclapi.h>
#include <windows.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "native_file.h"

namespace {

// Every entry of a DACL that applies to the file, made its own and without
// execute, as a copy is no program; none where it cannot be made.
std::optional<std::vector<std::byte>> AclForCopy(const ACL& dacl) {
  std::vector<std::vector<std::byte>> entries;
  DWORD size = sizeof(ACL);
  for (DWORD i = 0; i < dacl.AceCount; ++i) {
    void* found = nullptr;
    if (!::GetAce(const_cast<ACL*>(&dacl), i, &found)) return std::nullopt;
    const auto* header = static_cast<const ACE_HEADER*>(found);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    // Every kind of entry has its access mask right after its header.
    if (header->AceSize < sizeof(ACE_HEADER) + sizeof(ACCESS_MASK)) return std::nullopt;
    const auto* bytes = static_cast<const std::byte*>(found);
    std::vector<std::byte> entry(bytes, bytes + header->AceSize);
    ACE_HEADER own = *header;
    constexpr BYTE Inheritance = INHERITED_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE;
    own.AceFlags = static_cast<BYTE>(own.AceFlags & ~Inheritance);
    std::memcpy(entry.data(), &own, sizeof own);
    constexpr auto AllAccess = static_cast<ACCESS_MASK>(GENERIC_ALL);
    constexpr auto Execute = static_cast<ACCESS_MASK>(FILE_EXECUTE | GENERIC_EXECUTE);
    ACCESS_MASK mask = 0;
    std::memcpy(&mask, bytes + sizeof(ACE_HEADER), sizeof mask);
    if ((mask & AllAccess) != 0) mask = (mask & ~AllAccess) | FILE_ALL_ACCESS;
    mask &= ~Execute;
    std::memcpy(entry.data() + sizeof(ACE_HEADER), &mask, sizeof mask);
    size += static_cast<DWORD>(entry.size());
    entries.push_back(std::move(entry));
  }
  std::vector<std::byte> acl(size);
  auto* list = reinterpret_cast<PACL>(acl.data());
  if (!::InitializeAcl(list, size, ACL_REVISION_DS)) return std::nullopt;
  for (std::vector<std::byte>& entry : entries) {
    if (!::AddAce(list, ACL_REVISION_DS, MAXDWORD, entry.data(), static_cast<DWORD>(entry.size()))) return std::nullopt;
  }
  return acl;
}

}  // namespace

std::optional<std::string> CopyDacl(NativeHandle source) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR found = nullptr;
  if (::GetSecurityInfo(source, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &found) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::optional<std::vector<std::byte>> acl = dacl != nullptr ? AclForCopy(*dacl) : std::nullopt;
  ::LocalFree(found);
  SECURITY_DESCRIPTOR absolute{};
  if (!acl || !::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&absolute, TRUE, reinterpret_cast<PACL>(acl->data()), FALSE) ||
      !::SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return std::nullopt;
  }
  DWORD size = 0;
  ::MakeSelfRelativeSD(&absolute, nullptr, &size);
  std::string relative(size, '\0');
  if (size == 0 || !::MakeSelfRelativeSD(&absolute, relative.data(), &size)) return std::nullopt;
  return relative;
}
