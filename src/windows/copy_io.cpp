#include "copy_io.h"

#include <windows.h>

#include <algorithm>

namespace {

DWORD Wanted(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)); }

}  // namespace

// A break does not cut a read short here: the copy of a source with no size
// stops at the next buffer.
std::int64_t ReadChunk(NativeHandle source, std::span<std::byte> buffer, bool /*may_stop*/, CopyWatcher& /*watcher*/) {
  DWORD got = 0;
  if (::ReadFile(source, buffer.data(), Wanted(buffer.size()), &got, nullptr)) return got;
  // The writer of a pipe closed it: that is its end.
  return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : ReadFailed;
}

bool WriteChunk(NativeHandle destination, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(destination, bytes.data(), Wanted(bytes.size()), &written, nullptr) || written == 0) return false;
    bytes = bytes.subspan(std::min<std::size_t>(written, bytes.size()));
  }
  return true;
}
