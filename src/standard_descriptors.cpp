#include "standard_descriptors.h"

#include <fcntl.h>

#include <cerrno>

#include "io.h"

bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    if (errno != EBADF) return false;
    // open takes the lowest free descriptor, which is this one.
    if (OpenRetrying("/dev/null", O_RDONLY) != fd) return false;
  }
  return true;
}
