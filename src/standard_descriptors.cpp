#include "standard_descriptors.h"

#include <fcntl.h>

#include <cerrno>

#include "io.h"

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
