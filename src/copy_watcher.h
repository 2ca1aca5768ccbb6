#pragma once

#include <cstdint>
#include <optional>

#include "native_file.h"

// What the copy tells and asks the run sequence while it runs. The copy
// prints nothing itself; the run sequence decides what the user sees.
class CopyWatcher {
 public:
  virtual ~CopyWatcher() = default;
  // Tells whether a break was requested. Asked where the copy may end early:
  // when a signal interrupted a wait that may never end (a FIFO's reader, a
  // stream's next bytes), and before each read of a source with no size. The
  // copy ends there on true, with every byte read so far written.
  virtual bool BreakRequested() = 0;
  // Told once before the first byte and again after each buffer written: the
  // bytes copied so far, and the total when the source has a size.
  virtual void Copied(std::int64_t copied, std::optional<std::int64_t> total) = 0;
  // Told once the destination is open, before its first byte, which file
  // the copy goes to: the console asks whether it is its own terminal.
  virtual void CopyGoesTo(NativeHandle /*destination*/) {}
};
