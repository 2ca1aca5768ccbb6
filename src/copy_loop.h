#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "copy_watcher.h"
#include "file_system.h"
#include "native_file.h"
#include "shift_copy.h"

// Every byte of the copy is its source byte lowered by this, modulo 256.
inline constexpr unsigned char ShiftAmount = 42;

// Big enough that the system calls cost little next to the copying, small
// enough that the buffer stays in the processor's second-level cache.
inline constexpr std::size_t BufferSize = std::size_t{256} * 1024;

// The copy itself, buffer by buffer: reads source and writes every byte
// shifted to destination, until the end, or exactly size bytes when the
// source has one. Where stops_at_break, the watcher is asked before each
// read whether to stop there; a read that a signal interrupts is taken up
// again unless it says to stop. A buffer read is always written whole. A
// source that ends before its size is a read failure. Tells the watcher how
// far it has come.
CopyStatus CopyInBuffers(FileSystem& files, NativeHandle source, NativeHandle destination,
                         std::optional<std::int64_t> size, bool stops_at_break, CopyWatcher& watcher);
