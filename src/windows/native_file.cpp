/*
 * Tests and closes the owned handle.
 */
#include "native_file.h"

#include <windows.h>

bool UniqueHandle::valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

int UniqueHandle::Close() {
  if (!valid()) return 0;
  // Nulled first, so a failed close is never retried.
  return ::CloseHandle(std::exchange(handle_, nullptr)) ? 0 : static_cast<int>(::GetLastError());
}
