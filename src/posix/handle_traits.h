#pragma once

#include <unistd.h>

#include <cerrno>

// A file as POSIX names it: a descriptor.
using NativeHandle = int;

struct HandleTraits {
  using Handle = NativeHandle;
  static constexpr Handle Invalid() { return -1; }
  static bool IsValid(Handle fd) { return fd >= 0; }
  // EINTR is no failure: Linux has closed the descriptor already.
  static int Close(Handle fd) { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }
};
