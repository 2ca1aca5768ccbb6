#include "loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr unsigned LoopMajor = 7;
// Each lost race means another test took a device; far more than run side by side.
constexpr int AttachTries = 1000;

// Opens /dev/loopN, making its node where no device manager did (a container).
int OpenLoopNode(int number) {
  const std::string path = "/dev/loop" + std::to_string(number);
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT &&
      (::mknod(path.c_str(), S_IFBLK | 0660, makedev(LoopMajor, static_cast<unsigned>(number))) == 0 ||
       errno == EEXIST)) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  }
  return fd;
}

}  // namespace

LoopDevice::LoopDevice(const std::string& backing_file, Access access) {
  if (::geteuid() != 0) {
    why_not_ = "a loop device takes root";
    return;
  }
  const NativeFile control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control.valid()) {
    why_not_ = std::string("no loop support: /dev/loop-control: ") + std::strerror(errno);
    return;
  }
  // A backing file opened read-only gives a read-only device.
  const NativeFile backing(::open(backing_file.c_str(), (access == ReadOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC));
  if (!backing.valid()) {
    why_not_ = backing_file + ": " + std::strerror(errno);
    return;
  }
  for (int tries = 0; tries < AttachTries; ++tries) {
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) {
      why_not_ = std::string("no free loop device: ") + std::strerror(errno);
      return;
    }
    device_ = NativeFile(OpenLoopNode(number));
    const std::string path = "/dev/loop" + std::to_string(number);
    if (!device_.valid()) {
      why_not_ = path + ": " + std::strerror(errno);
      return;
    }
    if (::ioctl(device_.get(), LOOP_SET_FD, backing.get()) == 0) {
      path_ = path;
      loop_info64 status{};
      status.lo_flags = LO_FLAGS_PARTSCAN;
      if (access == Partitioned && ::ioctl(device_.get(), LOOP_SET_STATUS64, &status) != 0) {
        why_not_ = "cannot let partitions be added over " + path + ": " + std::strerror(errno);
      }
      return;
    }
    // EBUSY: another test attached it between the two calls; ask for the next free one.
    if (errno != EBUSY) {
      why_not_ = "cannot attach " + path + ": " + std::strerror(errno);
      return;
    }
  }
  why_not_ = "every free loop device was taken by another program first";
}

LoopDevice::~LoopDevice() {
  if (!path_.empty()) ::ioctl(device_.get(), LOOP_CLR_FD, 0);
}
