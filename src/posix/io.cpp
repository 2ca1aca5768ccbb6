/*
 * Keeps a signal or a full pipe from failing a write or an open: the call is made again.
 */
#include "io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

int WriteAll(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      // An inherited non-blocking pipe: wait for room instead of failing.
      pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
      // No bytes have been dropped from data yet, so the next turn offers the same ones again.
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    // If 3 of 10 bytes were written, the next turn starts at the fourth.
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}
