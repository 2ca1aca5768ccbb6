#include "shift_copy.h"

#include <aclapi.h>
#include <windows.h>

#include <cstdint>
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

// The source's DACL as a security descriptor for a new copy, when the source
// has one of its own (protected, or with an entry that is not inherited);
// otherwise none, and the copy takes its folder's rights like any new file.
class OwnDacl {
 public:
  explicit OwnDacl(HANDLE source) {
    PACL dacl = nullptr;
    if (::GetSecurityInfo(source, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                          &descriptor_) != ERROR_SUCCESS) {
      descriptor_ = nullptr;
      return;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool own = dacl != nullptr && ::GetSecurityDescriptorControl(descriptor_, &control, &revision) &&
               (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && !own && i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      own = ::GetAce(dacl, i, &entry) && (static_cast<const ACE_HEADER*>(entry)->AceFlags & INHERITED_ACE) == 0;
    }
    // The copy keeps exactly these rights: its folder adds none.
    if (!own || !::SetSecurityDescriptorControl(descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
      ::LocalFree(std::exchange(descriptor_, nullptr));
    }
  }
  ~OwnDacl() {
    if (descriptor_ != nullptr) ::LocalFree(descriptor_);
  }
  OwnDacl(const OwnDacl&) = delete;
  OwnDacl& operator=(const OwnDacl&) = delete;

  // For CreateFileW: null when the source has no DACL of its own.
  SECURITY_ATTRIBUTES* attributes() {
    if (descriptor_ == nullptr) return nullptr;
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
    return &attributes_;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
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
    OwnDacl rights(source.get());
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
