#include "shift_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "access_acl.h"
#include "copy_loop.h"
#include "io.h"
#include "same_file.h"

namespace {

// A pipe this large lets each write hand over a whole buffer.
constexpr int PipeSize = 1024 * 1024;
// The permissions a new destination may take from its source.
constexpr mode_t ReadWriteBits = S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

// Whether the file is on one of the kernel's own file systems, whose files
// say a size (0, or a page) that has nothing to do with what they hold.
bool SizeIsMadeUp(int fd) {
  struct statfs file_system {};
  if (RetryInterrupted([&] { return ::fstatfs(fd, &file_system); }) != 0) return false;
  switch (file_system.f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// The size to copy, or none for a source read to its end. A regular file
// and a block device are copied as they are when the copy begins, so that a
// growing file cannot keep it going; a pipe, a file that says it is empty,
// and a file of the kernel's own, to its end; a character device not at
// all, as the command reads no keys and never an endless device.
std::optional<std::int64_t> CopySize(int source, const struct stat& file) {
  if (S_ISREG(file.st_mode) && file.st_size > 0 && !SizeIsMadeUp(source)) return file.st_size;
  if (S_ISREG(file.st_mode) || S_ISFIFO(file.st_mode)) return std::nullopt;
  std::uint64_t device_size = 0;
  if (S_ISBLK(file.st_mode) && ::ioctl(source, BLKGETSIZE64, &device_size) == 0) {
    return static_cast<std::int64_t>(device_size);
  }
  return 0;
}

// Opens the destination for writing, creating it when it does not exist,
// and tells the name of the file it made, if it made one (the target of a
// link, where the name is one). A FIFO's write end opens only once a reader
// comes; a signal ends the wait when the watcher says so. Returns the
// descriptor, or -1 with errno set.
int OpenDestination(const std::string& name, mode_t mode, CopyWatcher& watcher, std::optional<std::string>& made) {
  const std::string target = NameToCreate(name);
  for (;;) {
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) made = target;
    // An existing file, or a link made since, whose target is made if missing.
    if (fd < 0 && errno == EEXIST) fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR || watcher.StopCopying()) return fd;
  }
}

// Removes the file the command made under name, if name still leads to it.
void RemoveMade(const std::string& name, int fd) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) == 0 && ::lstat(name.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino) {
    ::unlink(name.c_str());
  }
}

// The umask of the process, which only setting it can tell.
mode_t CurrentUmask() {
  const mode_t umask = ::umask(0);
  ::umask(umask);
  return umask;
}

int Truncate(int fd) {
  for (;;) {
    if (::ftruncate(fd, 0) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

OpenStatus OpenSource(const std::string& name, NativeFile& source) {
  // The check a read-write open would make, without holding the file open for
  // writing: watchers would take its close as a change.
  if (RetryInterrupted([&] { return ::faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS); }) != 0) {
    return errno;
  }
  UniqueFd opened(OpenRetrying(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!opened.valid()) return errno;
  struct stat file {};
  if (::fstat(opened.get(), &file) != 0) return errno;
  if (S_ISDIR(file.st_mode)) return EISDIR;
  // A device attached read-only refuses writing as a read-only mount does.
  int read_only = 0;
  if (S_ISBLK(file.st_mode) && (::ioctl(opened.get(), BLKROGET, &read_only) != 0 || read_only != 0)) return EROFS;
  // Non-blocking only for the open; reads of a pipe wait for its data.
  const int flags = ::fcntl(opened.get(), F_GETFL);
  if (flags < 0 || ::fcntl(opened.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  source = std::move(opened);
  return 0;
}

CopyStatus ShiftCopy(NativeFile source, const std::optional<std::string>& destination_name, CopyWatcher& watcher) {
  struct stat source_stat {};
  if (::fstat(source.get(), &source_stat) != 0) return CopyStatus::ReadFailed;

  // A source with an ACL gives a copy that only its owner may use until the
  // ACL is set, so that nobody the ACL shuts out can open it first.
  const std::optional<std::string> acl = ReadAccessAcl(source.get(), CurrentUmask());
  const mode_t mode = acl ? S_IRUSR | S_IWUSR : source_stat.st_mode & ReadWriteBits;
  // Opened without truncating: the name may have come to lead to the source
  // since it was checked, and only its identity can tell.
  UniqueFd named;
  std::optional<std::string> made;
  int destination = STDOUT_FILENO;
  if (destination_name) {
    const int fd = OpenDestination(*destination_name, mode, watcher, made);
    if (fd < 0) return errno == EINTR ? CopyStatus::Interrupted : CopyStatus::WriteFailed;
    named = UniqueFd(fd);
    destination = fd;
  }
  struct stat destination_stat {};
  if (::fstat(destination, &destination_stat) != 0) return CopyStatus::WriteFailed;
  if (WritesInto(FootingOfOpenFile(destination), FootingOfOpenFile(source.get()))) {
    // Nothing is left behind where the source lives.
    if (made) RemoveMade(*made, destination);
    return CopyStatus::WriteFailed;
  }
  // Where the file system keeps no ACLs the copy stays its owner's alone.
  if (made && acl) SetAccessAcl(destination, *acl);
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
