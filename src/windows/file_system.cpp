#include "file_system.h"

#include <aclapi.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "io.h"
#include "wide_text.h"

namespace {

// Tells whether the user may both read and write the file, as the file's
// access rights say, without opening it for writing. Where the file system
// keeps no rights, or the system cannot tell, the attributes alone decide.
bool AccessAllows(const std::wstring& path) {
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

// The rights a new copy is made with, as a self-relative security
// descriptor: the source's DACL as it applies to the source, inherited
// entries included, protected from its folder's, so that nobody may read the
// copy who may not read the source. None where the source has no DACL
// (every user may use it) or the system keeps no rights: then the copy
// takes its folder's rights like any new file.
std::optional<std::string> CopyDacl(HANDLE source) {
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

class WindowsFileSystem final : public FileSystem {
 public:
  int MayReadAndWrite(const std::string& name) override {
    const std::wstring path = FileName(name);
    if (path.empty()) return ERROR_FILE_NOT_FOUND;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return static_cast<int>(::GetLastError());
    // A folder cannot be opened as a file at all.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_DIRECTORY;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0 || !AccessAllows(path)) return ERROR_ACCESS_DENIED;
    return 0;
  }

  int OpenForReading(const std::string& name, NativeFile& file) override {
    const std::wstring path = FileName(name);
    if (path.empty()) return ERROR_FILE_NOT_FOUND;
    // Others may go on reading, writing, renaming or deleting it meanwhile.
    file = NativeFile(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    return file.valid() ? 0 : static_cast<int>(::GetLastError());
  }

  // Reads of a pipe wait for data already.
  int WaitForData(NativeHandle /*file*/) override { return 0; }

  int Facts(NativeHandle file, FileFacts& facts) override {
    facts = {};
    const DWORD type = ::GetFileType(file);
    if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return static_cast<int>(::GetLastError());
    if (type == FILE_TYPE_PIPE) facts.kind = FileKind::Pipe;
    if (type != FILE_TYPE_DISK) return 0;
    BY_HANDLE_FILE_INFORMATION information{};
    const bool folder = ::GetFileInformationByHandle(file, &information) &&
                        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.kind = folder ? FileKind::Directory : FileKind::Regular;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size)) facts.size = size.QuadPart;
    return 0;
  }

  int ErrorOf(Refusal refusal) override {
    return refusal == Refusal::IsDirectory ? ERROR_DIRECTORY : ERROR_WRITE_PROTECT;
  }

  CopyRights RightsForCopy(NativeHandle source) override { return {.mode = 0, .access_list = CopyDacl(source)}; }

  int OpenDestination(const std::string& name, const CopyRights& rights, NativeFile& file,
                      std::optional<std::string>& made) override {
    const std::wstring path = FileName(name);
    if (path.empty()) return ERROR_INVALID_NAME;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    std::string descriptor = rights.access_list.value_or("");
    if (rights.access_list) attributes.lpSecurityDescriptor = descriptor.data();
    // Others may read it meanwhile; a file made here may be removed again.
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_DELETE;
    SECURITY_ATTRIBUTES* const given = rights.access_list ? &attributes : nullptr;
    file = NativeFile(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, sharing, given, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid()) {
      made = name;
      return 0;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) return static_cast<int>(::GetLastError());
    file = NativeFile(
        ::CreateFileW(path.c_str(), GENERIC_WRITE, sharing, given, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() ? 0 : static_cast<int>(::GetLastError());
  }

  // No wait here is ever cut short by a signal.
  int Interrupted() override { return ERROR_OPERATION_ABORTED; }

  // A copy is given its rights as it is made.
  void GiveRights(NativeHandle /*file*/, const CopyRights& /*rights*/) override {}

  void RemoveMade(const std::string& name, NativeHandle file) override {
    const std::wstring path = FileName(name);
    const NativeFile named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION made{};
    BY_HANDLE_FILE_INFORMATION found{};
    if (named.valid() && ::GetFileInformationByHandle(file, &made) &&
        ::GetFileInformationByHandle(named.get(), &found) && made.nFileIndexHigh == found.nFileIndexHigh &&
        made.nFileIndexLow == found.nFileIndexLow && made.dwVolumeSerialNumber == found.dwVolumeSerialNumber) {
      ::DeleteFileW(path.c_str());
    }
  }

  int Empty(NativeHandle file) override {
    FILE_END_OF_FILE_INFO end{};
    return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) ? 0
                                                                                   : static_cast<int>(::GetLastError());
  }

  // A pipe's size is set by whoever made it.
  void TunePipe(NativeHandle /*pipe*/) override {}

  NativeHandle StandardOutput() override { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

  std::vector<Footing> FootingOfOpenFile(NativeHandle file) override { return ::FootingOfOpenFile(file); }

  // A break does not cut a read short here: the copy of a source with no
  // size stops at the next buffer.
  ReadResult Read(NativeHandle file, std::span<std::byte> buffer) override {
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
    DWORD got = 0;
    if (::ReadFile(file, buffer.data(), wanted, &got, nullptr)) {
      return got > 0 ? ReadResult{ReadResult::Data, got} : ReadResult{ReadResult::End, 0};
    }
    // The writer of a pipe closed it: that is its end.
    return {::GetLastError() == ERROR_BROKEN_PIPE ? ReadResult::End : ReadResult::Failed, 0};
  }

  bool WriteAll(NativeHandle file, std::span<const std::byte> bytes) override { return ::WriteAll(file, bytes); }

  int Close(NativeFile file) override { return file.Close(); }

  // Windows reports a write's failure to the write itself; standard output
  // is the caller's to close.
  int FinishStandardOutput() override { return 0; }
};

}  // namespace

FileSystem& NativeFileSystem() {
  static WindowsFileSystem files;
  return files;
}
