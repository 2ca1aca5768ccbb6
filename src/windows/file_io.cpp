/*
 * Feeds a buffer of any length through WriteFile, and recognises a console by probing the handle.
 */
#include "file_io.h"

#include <windows.h>

#include <algorithm>

Status WriteAll(NativeHandle file, std::span<const std::byte> data) {
  while (!data.empty()) {
    // WriteFile counts in 32 bits, so 5 GiB takes at least two calls: 4,294,967,295 bytes, then
    // the remaining 1,073,741,825.
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(data.size(), MAXDWORD));
    DWORD written = 0;
    if (!::WriteFile(file, data.data(), wanted, &written, nullptr))
      return FailureOf(static_cast<int>(::GetLastError()));
    // Nothing written, and no error to name.
    if (written == 0) return {.kind = Status::Failed};
    data = data.subspan(std::min<std::size_t>(written, data.size()));
  }
  return {};
}

bool IsConsoleHandle(NativeHandle handle) {
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode) != 0) return true;
  DWORD written = 0;
  return ::GetFileType(handle) == FILE_TYPE_CHAR && ::WriteConsoleW(handle, L"", 0, &written, nullptr) != 0;
}
