#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "copy_watcher.h"
#include "native_file.h"

inline constexpr std::int64_t ReadFailed = -1;
inline constexpr std::int64_t ReadStopped = -2;

// Reads up to buffer.size() bytes of source. A read that a break interrupts
// is taken up again, unless may_stop and the watcher says to stop. Returns
// the count, 0 at the end, ReadFailed, or ReadStopped.
std::int64_t ReadChunk(NativeHandle source, std::span<std::byte> buffer, bool may_stop, CopyWatcher& watcher);

// Writes all of bytes to destination. Returns false when a write failed.
bool WriteChunk(NativeHandle destination, std::span<const std::byte> bytes);
