#include "shift_copy.h"

#include <aclapi.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "copy_loop.h"
#include "same_file.h"
#include "wide_text.h"

namespace {

// Tells whether the user may both read and write the file, as the file's
// access rights say, without opening it for writing. Where the file system
// keeps no rights, or the system cannot tell, the attributes alone decide.
bool MayReadAndWrite(const std::wstring& path) {
  constexpr SECURITY_INFORMATION Wanted =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  ::GetFileSecurityW(path.c_str(), Wanted, nullptr, 0, &size);
  if (size == 0) return true;
  std::vector<std::byte> descriptor(size);
  HANDLE process_token = nullptr;
  if (!::GetFileSecurityW(path.c_str(), Wanted, descriptor.data(), size, &size) ||
      !::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process_token)) {
    return true;
  }
  const UniqueHandle process(process_token);
  HANDLE impersonation_token = nullptr;
  if (!::DuplicateToken(process.get(), SecurityImpersonation, &impersonation_token)) return true;
  const UniqueHandle impersonation(impersonation_token);
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  DWORD desired = GENERIC_READ | GENERIC_WRITE;
  ::MapGenericMask(&desired, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privileges_size = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = FALSE;
  if (!::AccessCheck(descriptor.data(), impersonation.get(), desired, &mapping, &privileges, &privileges_size, &granted,
                     &allowed)) {
    return true;
  }
  return allowed != FALSE;
}

// The rights a new copy is made with: the source's DACL as it applies to
// the source, inherited entries included, protected from its folder's, so
// that nobody may read the copy who may not read the source; read and
// write only, as a copy is no program. None where the source has no DACL
// (every user may use it) or the system keeps no rights: then the copy
// takes its folder's rights like any new file.
class RightsForCopy {
 public:
  explicit RightsForCopy(HANDLE source) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR found = nullptr;
    if (::GetSecurityInfo(source, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                          &found) != ERROR_SUCCESS) {
      return;
    }
    const bool made = dacl != nullptr && MakeAcl(*dacl) &&
                      ::InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
                      ::SetSecurityDescriptorDacl(&descriptor_, TRUE, reinterpret_cast<PACL>(acl_.data()), FALSE) &&
                      ::SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    ::LocalFree(found);
    if (made) attributes_ = {sizeof attributes_, &descriptor_, FALSE};
  }

  // For CreateFileW: null when the copy takes its folder's rights.
  SECURITY_ATTRIBUTES* attributes() { return attributes_.lpSecurityDescriptor != nullptr ? &attributes_ : nullptr; }

 private:
  // Every entry that applies to the file, made its own and without execute.
  bool MakeAcl(const ACL& dacl) {
    std::vector<std::vector<std::byte>> entries;
    DWORD size = sizeof(ACL);
    for (DWORD i = 0; i < dacl.AceCount; ++i) {
      void* found = nullptr;
      if (!::GetAce(const_cast<ACL*>(&dacl), i, &found)) return false;
      const auto* header = static_cast<const ACE_HEADER*>(found);
      if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
      // Every kind of entry has its access mask right after its header.
      if (header->AceSize < sizeof(ACE_HEADER) + sizeof(ACCESS_MASK)) return false;
      const auto* bytes = static_cast<const std::byte*>(found);
      std::vector<std::byte> entry(bytes, bytes + header->AceSize);
      ACE_HEADER own = *header;
      constexpr BYTE Inheritance =
          INHERITED_ACE | OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE;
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
    acl_.assign(size, std::byte{0});
    auto* acl = reinterpret_cast<PACL>(acl_.data());
    if (!::InitializeAcl(acl, size, ACL_REVISION_DS)) return false;
    for (std::vector<std::byte>& entry : entries) {
      if (!::AddAce(acl, ACL_REVISION_DS, MAXDWORD, entry.data(), static_cast<DWORD>(entry.size()))) return false;
    }
    return true;
  }

  std::vector<std::byte> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// The size to copy, or none for a source read to its end: a file as it is
// when the copy begins, a pipe (or a file that says it is empty) to its end,
// a console or another device not at all.
std::optional<std::int64_t> CopySize(HANDLE source) {
  const DWORD type = ::GetFileType(source);
  if (type == FILE_TYPE_PIPE) return std::nullopt;
  if (type != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(source, &size) && size.QuadPart > 0) return size.QuadPart;
  return std::nullopt;
}

bool Truncate(HANDLE file) {
  FILE_END_OF_FILE_INFO end{};
  return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
}

}  // namespace

OpenStatus OpenSource(const std::string& name, NativeFile& source) {
  const std::wstring path = FileName(name);
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<int>(::GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_DIRECTORY;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 || !MayReadAndWrite(path)) return ERROR_ACCESS_DENIED;
  // Others may go on reading, writing, renaming or deleting it meanwhile.
  NativeFile opened(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!opened.valid()) return static_cast<int>(::GetLastError());
  source = std::move(opened);
  return 0;
}

CopyStatus ShiftCopy(NativeFile source, const std::optional<std::string>& destination_name, CopyWatcher& watcher) {
  // Opened without truncating: the name may have come to lead to the source
  // since it was checked, and only its identity can tell.
  NativeFile named;
  HANDLE destination = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (destination_name) {
    const std::wstring path = FileName(*destination_name);
    RightsForCopy rights(source.get());
    named = NativeFile(path.empty() ? INVALID_HANDLE_VALUE
                                    : ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, rights.attributes(),
                                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    destination = named.get();
  }
  if (destination == nullptr || destination == INVALID_HANDLE_VALUE) return CopyStatus::WriteFailed;
  if (WritesInto(FootingOfOpenFile(destination), FootingOfOpenFile(source.get()))) return CopyStatus::WriteFailed;
  // Only a file that holds data is emptied.
  LARGE_INTEGER size{};
  if (named.valid() && ::GetFileType(destination) == FILE_TYPE_DISK && ::GetFileSizeEx(destination, &size) &&
      size.QuadPart > 0 && !Truncate(destination)) {
    return CopyStatus::WriteFailed;
  }

  CopyStatus status = CopyShifted(source.get(), destination, CopySize(source.get()), watcher);
  source.Close();
  if (named.Close() != 0 && status == CopyStatus::Copied) status = CopyStatus::WriteFailed;
  return status;
}
