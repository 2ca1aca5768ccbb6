/*
 * Tests and closes raw handles; a close gives 0 or GetLastError's code.
 */
#include "handle_traits.h"

#include <windows.h>

bool HandleTraits::IsValid(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

int HandleTraits::Close(Handle handle) { return ::CloseHandle(handle) ? 0 : static_cast<int>(::GetLastError()); }
