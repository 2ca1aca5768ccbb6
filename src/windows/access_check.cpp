/*
 * Weighs the file's security descriptor against the current process's own token with AccessCheck,
 * so the file itself is never opened. Each step that fails on the way returns true, so false comes
 * only from a completed check that refused the access.
 */
#include "access_check.h"

#include <aclapi.h>
#include <windows.h>

#include <cstddef>
#include <vector>

#include "native_file.h"

bool RightsLetReadAndWrite(const std::wstring& path) {
  constexpr SECURITY_INFORMATION Wanted =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  // With no buffer this call is expected to fail; it is made for the size it reports.
  DWORD size = 0;
  ::GetFileSecurityW(path.c_str(), Wanted, nullptr, 0, &size);
  if (size == 0) return true;
  std::vector<std::byte> descriptor(size);
  HANDLE process_token = nullptr;
  if (!::GetFileSecurityW(path.c_str(), Wanted, descriptor.data(), size, &size) ||
      !::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process_token)) {
    return true;
  }
  const NativeFile process(process_token);
  HANDLE impersonation_token = nullptr;
  // AccessCheck takes only an impersonation token, and refuses generic bits, hence the mapping
  // below.
  if (!::DuplicateToken(process.get(), SecurityImpersonation, &impersonation_token)) return true;
  const NativeFile impersonation(impersonation_token);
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
