#include "copy_io.h"

#include <windows.h>

#include <algorithm>

namespace {

DWORD Wanted(std::size_t size) { return static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD)); }

}  // namespace

std::int64_t ReadChunk(NativeHandle source, std::span<std::byte> buffer, bool may_stop, CopyWatcher& watcher) {
  for (;;) {
    DWORD got = 0;
    if (::ReadFile(source, buffer.data(), Wanted(buffer.size()), &got, nullptr)) return got;
    const DWORD error = ::GetLastError();
    // The writer of a pipe closed it: that is its end.
    if (error == ERROR_BROKEN_PIPE) return 0;
    if (error != ERROR_OPERATION_ABORTED) return ReadFailed;
    // A break cancelled the wait.
    if (may_stop && watcher.StopCopying()) return ReadStopped;
  }
}

bool WriteChunk(NativeHandle destination, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const bool done = ::WriteFile(destination, bytes.data(), Wanted(bytes.size()), &written, nullptr);
    bytes = bytes.subspan(std::min<std::size_t>(written, bytes.size()));
    // A break cancelled the wait: every byte read is still written.
    if (!done && ::GetLastError() != ERROR_OPERATION_ABORTED) return false;
  }
  return true;
}
