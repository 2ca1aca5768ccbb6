#pragma once

// What the copy asks of the run sequence while it runs. The copy prints
// nothing itself; the run sequence decides what the user sees.
class CopyWatcher {
 public:
  virtual ~CopyWatcher() = default;
  // Asked when a signal interrupted the wait to open the destination (a FIFO
  // with no reader). Returns true to give the copy up before any byte is
  // written, false to go on waiting.
  virtual bool StopWaiting() = 0;
};
