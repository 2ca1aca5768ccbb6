#include "copy_loop.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "copy_io.h"

namespace {

// Big enough that the system calls cost little next to the copying, small
// enough that the buffer stays in the processor's second-level cache.
constexpr std::size_t BufferSize = std::size_t{256} * 1024;

// Outside the stack, so that a small stack limit cannot end the copy.
std::array<std::byte, BufferSize> copy_buffer;

std::byte Shifted(std::byte byte) { return static_cast<std::byte>(std::to_integer<unsigned>(byte) - ShiftAmount); }

void ShiftBytes(std::span<std::byte> bytes) {
  // A loop of a fixed count is what g++ vectorises at -O2; the tail goes one by one.
  constexpr std::size_t Block = 64;
  std::size_t i = 0;
  for (; i + Block <= bytes.size(); i += Block) {
    for (std::size_t j = i; j < i + Block; ++j) bytes[j] = Shifted(bytes[j]);
  }
  for (; i < bytes.size(); ++i) bytes[i] = Shifted(bytes[i]);
}

}  // namespace

CopyStatus CopyShifted(NativeHandle source, NativeHandle destination, std::optional<std::int64_t> size,
                       CopyWatcher& watcher) {
  const std::span<std::byte> buffer(copy_buffer);
  watcher.Copied(0, size);
  for (std::int64_t copied = 0; !size || copied < *size;) {
    if (!size && watcher.StopCopying()) return CopyStatus::Interrupted;
    const std::size_t wanted =
        size ? static_cast<std::size_t>(std::min<std::int64_t>(*size - copied, BufferSize)) : BufferSize;
    const std::int64_t got = ReadChunk(source, buffer.first(wanted), !size, watcher);
    if (got == ReadStopped) return CopyStatus::Interrupted;
    if (got < 0) return CopyStatus::ReadFailed;
    if (got == 0) {
      // A file shortened since the copy began has lost what was to be copied.
      return size ? CopyStatus::ReadFailed : CopyStatus::Copied;
    }
    const std::span<std::byte> chunk = buffer.first(static_cast<std::size_t>(got));
    ShiftBytes(chunk);
    if (!WriteChunk(destination, chunk)) return CopyStatus::WriteFailed;
    copied += got;
    watcher.Copied(copied, size);
  }
  return CopyStatus::Copied;
}
