#include "process.h"

#include <windows.h>

bool PrepareProcess() {
  // A drive that does not answer fails the call, instead of a dialog asking
  // the user to retry. The call returns the old mode; it cannot fail.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  return true;
}
