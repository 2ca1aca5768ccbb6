/*
 * Moves a copy's bytes: a read may return fewer than asked, a write goes on to the end.
 */
#include "copy_io.h"

#include <unistd.h>

#include <cerrno>

#include "io.h"

std::int64_t ReadChunk(NativeHandle source, std::span<std::byte> buffer, bool may_stop, CopyWatcher& watcher) {
  for (;;) {
    const ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got >= 0) return got;
    if (errno != EINTR) return ReadFailed;
    // Reached only after an interrupted read; otherwise the read is repeated.
    if (may_stop && watcher.StopCopying()) return ReadStopped;
  }
}

bool WriteChunk(NativeHandle destination, std::span<const std::byte> bytes) {
  return WriteAll(destination, bytes) == 0;
}
