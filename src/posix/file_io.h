#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <span>
#include <string>

#include "status.h"

// Calls call again for as long as it fails with EINTR, as a signal handler
// installed without SA_RESTART makes it: returns its first result that is
// not that failure, a success or another failure.
template <typename Call>
auto RetryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Writes all of data to fd, looping over short writes and EINTR, and waiting
// while a non-blocking fd is full.
Status WriteAll(int fd, std::span<const std::byte> data);

// Opens path as open(2) does, retrying EINTR. Returns the descriptor or -1.
int OpenRetrying(const char* path, int flags, mode_t mode = 0);

// Reads the file at path to its end into text, such as a sysfs attribute or
// the mount table. Returns the status of the open or of the read that
// failed, text then left empty.
Status ReadWholeFile(const std::string& path, std::string& text);

// The name that opening name with O_CREAT would make: every symbolic link
// of its last part followed, as open follows them. name itself when it is
// no link.
std::string NameToCreate(const std::string& name);
