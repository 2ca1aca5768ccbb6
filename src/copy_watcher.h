#pragma once

#include <sys/types.h>

#include <optional>

// What the copy tells and asks the run sequence while it runs. The copy
// prints nothing itself; the run sequence decides what the user sees.
class CopyWatcher {
 public:
  virtual ~CopyWatcher() = default;
  // Asked when a signal interrupted the wait to open the destination (a FIFO
  // with no reader). Returns true to give the copy up before any byte is
  // written, false to go on waiting.
  virtual bool StopWaiting() = 0;
  // Told once before the first byte and again after each buffer written: the
  // bytes copied so far, and the total when the source has a size.
  virtual void Copied(off_t copied, std::optional<off_t> total) = 0;
};
