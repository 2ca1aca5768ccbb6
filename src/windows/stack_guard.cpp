// The stack protector's guard and its failure, as the program's own. The
// compiler's library would seed the guard through the system's cryptographic
// service, which loads a chain of DLLs at every start; a console program
// built by Microsoft's compiler seeds its cookie from the clocks and the
// process instead, which is what this does.
#include <windows.h>

#include <cstdint>

// The names are the compiler's, which its checks call.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {

std::uintptr_t __stack_chk_guard = 0x2b992ddfa23249d6;

[[noreturn]] void __stack_chk_fail() {
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(STATUS_STACK_BUFFER_OVERRUN));
  __builtin_trap();
}

// What a checked copy of _FORTIFY_SOURCE calls when it would overrun.
void __chk_fail() { __stack_chk_fail(); }

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier)

namespace {

// Before every other constructor, and itself unchecked, as the guard it
// checks against is still being set.
__attribute__((constructor(101), no_stack_protector)) void SeedStackGuard() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  LARGE_INTEGER counter{};
  ::QueryPerformanceCounter(&counter);
  std::uintptr_t seed = (std::uintptr_t{now.dwHighDateTime} << 32U) | now.dwLowDateTime;
  seed ^= static_cast<std::uintptr_t>(counter.QuadPart) * 0x9e3779b97f4a7c15U;
  seed ^= (std::uintptr_t{::GetCurrentProcessId()} << 32U) | ::GetCurrentThreadId();
  seed ^= ::GetTickCount64() << 16U;
  seed ^= reinterpret_cast<std::uintptr_t>(&seed);
  // Never 0, which an overrun of zeros would match.
  if (seed != 0) __stack_chk_guard = seed;
}

}  // namespace
