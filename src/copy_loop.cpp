#include "copy_loop.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

namespace {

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

CopyStatus CopyInBuffers(FileSystem& files, NativeHandle source, NativeHandle destination,
                         std::optional<std::int64_t> size, bool stops_at_break, CopyWatcher& watcher) {
  const std::span<std::byte> buffer(copy_buffer);
  watcher.Copied(0, size);
  for (std::int64_t copied = 0; !size || copied < *size;) {
    if (stops_at_break && watcher.BreakRequested()) return CopyStatus::Interrupted;
    const std::size_t wanted =
        size ? static_cast<std::size_t>(std::min<std::int64_t>(*size - copied, BufferSize)) : BufferSize;
    // A source with no size may make the read wait for ever, so a break
    // between the question above and the read must still end the wait.
    const ReadResult read =
        size ? files.Read(source, buffer.first(wanted)) : files.ReadUnlessBroken(source, buffer.first(wanted));
    switch (read.kind) {
      case ReadResult::Interrupted:
        continue;
      case ReadResult::Failed:
        return CopyStatus::ReadFailed;
      case ReadResult::End:
        // A file shortened since the copy began has lost what was to be copied.
        return size ? CopyStatus::ReadFailed : CopyStatus::Copied;
      case ReadResult::Data:
        break;
    }
    const std::span<std::byte> chunk = buffer.first(read.count);
    ShiftBytes(chunk);
    if (!files.WriteAll(destination, chunk).ok()) return CopyStatus::WriteFailed;
    copied += static_cast<std::int64_t>(read.count);
    watcher.Copied(copied, size);
  }
  return CopyStatus::Copied;
}
