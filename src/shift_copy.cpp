#include "shift_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "access_acl.h"
#include "io.h"
#include "same_file.h"

namespace {

// Big enough that the system calls cost little next to the copying, small
// enough that the buffer stays in the processor's second-level cache.
constexpr std::size_t BufferSize = std::size_t{256} * 1024;
// A pipe this large lets each write hand over a whole buffer.
constexpr int PipeSize = 1024 * 1024;
// The permissions a new destination may take from its source.
constexpr mode_t ReadWriteBits = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

// Outside the stack, so that a small stack limit cannot end the copy.
std::array<std::byte, BufferSize> copy_buffer;

std::byte Shifted(std::byte byte) { return static_cast<std::byte>(std::to_integer<unsigned>(byte) - ShiftAmount); }

void ShiftBytes(std::span<std::byte> bytes) {
  // A loop of a fixed count is what g++ vectorises at -O2; the tail goes one by one.
  constexpr std::size_t Block = 64;
  std::size_t i = 0;
  for (; i + Block <= bytes.size(); i += Block) {
    for (std::size_t j = i; j < i + Block; ++j) bytes[j] = Shifted(bytes[j]);
  }
  for (; i < bytes.size(); ++i) bytes[i] = Shifted(bytes[i]);
}

// Reads the next bytes of the source. A read that a signal interrupted is
// retried, unless the copy may stop there and the watcher says to. Returns
// the count, 0 at the end, or -1 with errno set (EINTR when it stopped).
ssize_t ReadNext(int source, std::span<std::byte> buffer, bool may_stop, CopyWatcher& watcher) {
  for (;;) {
    const ssize_t got = ::read(source, buffer.data(), buffer.size());
    if (got >= 0 || errno != EINTR || (may_stop && watcher.StopCopying())) return got;
  }
}

// Copies until end of file, or exactly size bytes when the source has one.
// A source with no size may never end, so the watcher may stop it between
// buffers; a buffer read is always written whole.
CopyStatus CopyShifted(int source, int destination, std::optional<off_t> size, CopyWatcher& watcher) {
  const std::span<std::byte> buffer(copy_buffer);
  watcher.Copied(0, size);
  for (off_t copied = 0; !size || copied < *size;) {
    if (!size && watcher.StopCopying()) return CopyStatus::Interrupted;
    const std::size_t wanted =
        size ? static_cast<std::size_t>(std::min<off_t>(*size - copied, BufferSize)) : BufferSize;
    const ssize_t got = ReadNext(source, buffer.first(wanted), !size, watcher);
    if (got < 0) return errno == EINTR ? CopyStatus::Interrupted : CopyStatus::ReadFailed;
    if (got == 0) {
      // A file shortened since the copy began has lost what was to be copied.
      return size ? CopyStatus::ReadFailed : CopyStatus::Copied;
    }
    const std::span<std::byte> chunk = buffer.first(static_cast<std::size_t>(got));
    ShiftBytes(chunk);
    if (WriteAll(destination, chunk) != 0) return CopyStatus::WriteFailed;
    copied += got;
    watcher.Copied(copied, size);
  }
  return CopyStatus::Copied;
}

// The size to copy, or none for a source read to its end. A regular file
// and a block device are copied as they are when the copy begins, so that a
// growing file cannot keep it going; a pipe, and a file that says it is
// empty (as the kernel's own files do), to its end; a character device not
// at all, as the command reads no keys and never an endless device.
std::optional<off_t> CopySize(int source, const struct stat& file) {
  if (S_ISREG(file.st_mode) && file.st_size > 0) return file.st_size;
  if (S_ISREG(file.st_mode) || S_ISFIFO(file.st_mode)) return std::nullopt;
  std::uint64_t device_size = 0;
  if (S_ISBLK(file.st_mode) && ::ioctl(source, BLKGETSIZE64, &device_size) == 0) {
    return static_cast<off_t>(device_size);
  }
  return 0;
}

// Opens the destination for writing, creating it when it does not exist,
// and tells whether it did. A FIFO's write end opens only once a reader
// comes; a signal ends the wait when the watcher says so. Returns the
// descriptor, or -1 with errno set.
int OpenDestination(const std::string& name, mode_t mode, CopyWatcher& watcher, bool& created) {
  for (;;) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    created = fd >= 0;
    // An existing file, or a symbolic link, whose target is made if missing.
    if (fd < 0 && errno == EEXIST) fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR || watcher.StopCopying()) return fd;
  }
}

int Truncate(int fd) {
  for (;;) {
    if (::ftruncate(fd, 0) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

OpenStatus OpenSource(const std::string& name, UniqueFd& source) {
  // The check a read-write open would make, without holding the file open for
  // writing: watchers would take its close as a change.
  if (::faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS) != 0) return errno;
  UniqueFd opened(OpenRetrying(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!opened.valid()) return errno;
  struct stat file {};
  if (::fstat(opened.get(), &file) != 0) return errno;
  if (S_ISDIR(file.st_mode)) return EISDIR;
  // Non-blocking only for the open; reads of a pipe wait for its data.
  const int flags = ::fcntl(opened.get(), F_GETFL);
  if (flags < 0 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  source = std::move(opened);
  return 0;
}

CopyStatus ShiftCopy(UniqueFd source, const std::optional<std::string>& destination_name, CopyWatcher& watcher) {
  struct stat source_stat {};
  if (::fstat(source.get(), &source_stat) != 0) return CopyStatus::ReadFailed;

  // Opened without truncating: the name may have come to lead to the source
  // since it was checked, and only its identity can tell.
  // A source with an ACL gives a copy that only its owner may use until the
  // ACL is set, so that nobody the ACL shuts out can open it first.
  const std::optional<std::string> acl = ReadAccessAcl(source.get());
  const mode_t mode = acl ? S_IRUSR | S_IWUSR : source_stat.st_mode & ReadWriteBits;
  UniqueFd named;
  bool created = false;
  int destination = STDOUT_FILENO;
  if (destination_name) {
    const int fd = OpenDestination(*destination_name, mode, watcher, created);
    if (fd < 0) return errno == EINTR ? CopyStatus::Interrupted : CopyStatus::WriteFailed;
    named = UniqueFd(fd);
    destination = fd;
  }
  struct stat destination_stat {};
  if (::fstat(destination, &destination_stat) != 0) return CopyStatus::WriteFailed;
  if (WritesInto(destination_stat, source_stat)) return CopyStatus::WriteFailed;
  // Where the file system keeps no ACLs the copy stays its owner's alone.
  if (created && acl) SetAccessAcl(destination, *acl);
  // Only a file that holds data is truncated: on ext4 truncating even an
  // empty file makes its close start writing the whole copy back to disk.
  if (named.valid() && S_ISREG(destination_stat.st_mode) && destination_stat.st_size > 0 &&
      Truncate(destination) != 0) {
    return CopyStatus::WriteFailed;
  }
  // Only speed depends on the pipe's size, so a refusal is no failure.
  if (S_ISFIFO(destination_stat.st_mode)) ::fcntl(destination, F_SETPIPE_SZ, PipeSize);

  CopyStatus status = CopyShifted(source.get(), destination, CopySize(source.get(), source_stat), watcher);
  source.Close();
  if (named.Close() != 0 && status == CopyStatus::Copied) status = CopyStatus::WriteFailed;
  return status;
}
