#include "process.h"

#include <fcntl.h>
#include <signal.h>

#include <cerrno>

#include "file_io.h"

namespace {

// Puts a stand-in on each of descriptors 0, 1 and 2 that is closed: /dev/null
// for reading on 0 and 2, /dev/full for writing on 1. Otherwise the first
// file the command opens would take the place of a standard stream and
// receive what was meant for it; and every write to standard output,
// /dev/stdout too, must fail rather than vanish.
bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    if (errno != EBADF) return false;
    const int opened = fd == 1 ? OpenRetrying("/dev/full", O_WRONLY) : OpenRetrying("/dev/null", O_RDONLY);
    // open takes the lowest free descriptor, which is this one.
    if (opened != fd) return false;
  }
  return true;
}

}  // namespace

bool PrepareProcess() {
  if (!OpenStandardDescriptors()) return false;
  // Past a file-size limit a write then fails and is reported, instead of
  // the signal ending the command without a word.
  return ::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
}
