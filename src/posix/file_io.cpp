/*
 * Wraps the POSIX file calls so that signals and short transfers do not surface as failures, and
 * resolves symbolic links by name without opening the file.
 */
#include "file_io.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <array>

#include "native_file.h"

namespace {

// As many links as the kernel follows before open fails with ELOOP.
constexpr int MaxLinks = 40;

}  // namespace

Status WriteAll(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return FailureOf(errno);
      // An inherited non-blocking pipe: wait for room instead of failing.
      pollfd ready{.fd = fd, .events = POLLOUT, .revents = 0};
      // Waits without a time limit; revents goes unread, since the next write reports an error on
      // the descriptor itself.
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return FailureOf(errno);
      continue;
    }
    // Of 10 bytes with 4 written, the last 6 remain for the next round.
    data = data.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

int OpenRetrying(const char* path, int flags, mode_t mode) {
  return RetryInterrupted([&] { return ::open(path, flags, mode); });
}

Status ReadWholeFile(const std::string& path, std::string& text) {
  text.clear();
  const NativeFile file(OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return FailureOf(errno);
  std::array<char, 4096> chunk{};
  for (;;) {
    const ssize_t got = RetryInterrupted([&] { return ::read(file.get(), chunk.data(), chunk.size()); });
    if (got < 0) {
      // Saves errno before closing the file can change it.
      const Status failed = FailureOf(errno);
      text.clear();
      return failed;
    }
    if (got == 0) return {};
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

std::string NameToCreate(const std::string& name) {
  std::string made = name;
  for (int links = 0; links < MaxLinks; ++links) {
    std::array<char, PATH_MAX> target{};
    // readlink cuts a long target without an error, so a completely filled buffer cannot be
    // trusted to hold all of it.
    const ssize_t length = RetryInterrupted([&] { return ::readlink(made.c_str(), target.data(), target.size()); });
    // No link, or one too long to follow: open would take the name itself.
    if (length <= 0 || static_cast<std::size_t>(length) == target.size()) return made;
    std::string followed(target.data(), static_cast<std::size_t>(length));
    const std::size_t slash = made.find_last_of('/');
    // A relative target starts from the link's folder: /a/b pointing to c gives /a/c.
    if (followed.front() != '/' && slash != std::string::npos) followed.insert(0, made, 0, slash + 1);
    made = followed;
  }
  // A loop of links also ends here, with the name reached after 40 steps and no error.
  return made;
}
