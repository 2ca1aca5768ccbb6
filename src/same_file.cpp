#include "same_file.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "io.h"
#include "unique_fd.h"

namespace {

// Any block device is asked, as a partition of a loop device has a major
// number of its own; other drivers refuse the request.
bool LoopDeviceBackedBy(int fd, const struct stat& device, const struct stat& source) {
  if (!S_ISBLK(device.st_mode)) return false;
  loop_info64 backing{};
  if (::ioctl(fd, LOOP_GET_STATUS64, &backing) != 0) return false;
  return backing.lo_device == source.st_dev && backing.lo_inode == source.st_ino;
}

}  // namespace

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool WritesInto(int fd, const struct stat& file, const struct stat& source) {
  return SameFile(file, source) || LoopDeviceBackedBy(fd, file, source);
}

bool DestinationIsSource(const std::string& source_name, const std::optional<std::string>& destination_name) {
  if (source_name == destination_name.value_or("")) return true;
  struct stat source {};
  if (::stat(source_name.c_str(), &source) != 0) return false;
  struct stat destination {};
  if (!destination_name)
    return ::fstat(STDOUT_FILENO, &destination) == 0 && WritesInto(STDOUT_FILENO, destination, source);
  if (::stat(destination_name->c_str(), &destination) != 0) return false;
  if (!S_ISBLK(destination.st_mode)) return SameFile(destination, source);
  // Only a device is opened here, and only for reading: opening a FIFO or a
  // file could wait or change it.
  const UniqueFd device(OpenRetrying(destination_name->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return device.valid() && WritesInto(device.get(), destination, source);
}
