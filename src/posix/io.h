#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>

// Writes all of data to fd, looping over short writes and EINTR, and waiting
// while a non-blocking fd is full. Returns 0 or the errno of the failed call.
int WriteAll(int fd, std::span<const std::byte> data);

// Opens path as open(2) does, retrying EINTR. Returns the descriptor or -1.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);
