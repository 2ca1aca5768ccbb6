#pragma once

#include <cstdint>
#include <optional>

#include "copy_watcher.h"
#include "native_file.h"
#include "shift_copy.h"

// Copies source to destination with every byte shifted, until the end, or
// exactly size bytes when the source has one. A source with no size may
// never end, so the watcher may stop it between buffers; a buffer read is
// always written whole. A source that ends before its size is a read
// failure. Tells the watcher how far it has come.
CopyStatus CopyShifted(NativeHandle source, NativeHandle destination, std::optional<std::int64_t> size,
                       CopyWatcher& watcher);
