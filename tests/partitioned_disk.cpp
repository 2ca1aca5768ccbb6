/*
 * Makes a disk image with a partition table, attaches it to a loop device and finds or makes a
 * block device node for each partition. The constructor does it all in order; a step that fails
 * leaves its reason in why_not_ and ends the work, so the list of partitions may be empty or
 * short. The byte offsets worked out for the table are kept, to add by hand the partitions the
 * kernel did not.
 */
#include "partitioned_disk.h"

#include <fcntl.h>
#include <linux/blkpg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "images.h"
#include "native_file.h"

// Start and length are in bytes, not sectors. The request goes to the whole disk, and the number
// is the one the partition will have.
std::string AddPartition(const std::string& disk, int number, long long start, long long length) {
  const NativeFile device(::open(disk.c_str(), O_RDONLY | O_CLOEXEC));
  blkpg_partition partition{};
  partition.start = start;
  partition.length = length;
  partition.pno = number;
  blkpg_ioctl_arg request{};
  request.op = BLKPG_ADD_PARTITION;
  request.datalen = sizeof partition;
  request.data = &partition;
  if (!device.valid() || ::ioctl(device.get(), BLKPG, &request) != 0) {
    return "cannot add a partition over " + disk + ": " + std::strerror(errno);
  }
  return "";
}

// An empty result means failure, with errno left for the caller to report.
std::string MakeNode(const ScratchFolder& dir, const std::string& name, dev_t device) {
  std::string node = dir / name;
  if (::mknod(node.c_str(), S_IFBLK | 0600, device) != 0) return "";
  return node;
}

// 0 stands for a node that is missing or is no device, so comparing it with a real partition's
// number fails as it should.
dev_t DeviceNumber(const std::string& node) {
  struct stat facts = {};
  return ::stat(node.c_str(), &facts) == 0 ? facts.st_rdev : 0;
}

PartitionedDisk::PartitionedDisk(const ScratchFolder& dir, const std::string& label,
                                 const std::vector<long long>& sizes_in_mib)
    : image_(dir / ("disk-" + label)) {
  constexpr long long MiB = 1024LL * 1024;
  // For sizes 10 and 20 the image has 32 MiB: the partitions start at 1 and 11 and end at 31, with
  // one free at either end.
  long long total = 2;  // room for the tables at either end
  for (const long long size : sizes_in_mib) total += size;
  if (why_not_ = MakeEmptyImage(image_, total * MiB); !why_not_.empty()) return;
  // The table in sectors, as sfdisk reads it, each partition where the last ended.
  std::string table = "label: " + label + "\n";
  long long at = MiB;
  for (const long long size : sizes_in_mib) {
    // In sectors of 512 bytes: a first partition of 10 MiB gives start=2048, size=20480.
    table += "start=" + std::to_string(at / 512) + ", size=" + std::to_string(size * MiB / 512) + "\n";
    starts_.push_back(at);
    lengths_.push_back(size * MiB);
    at += size * MiB;
  }
  const std::string script = dir / ("table-" + label);
  WriteFile(script, table);
  if (why_not_ = RunTool("/usr/sbin/sfdisk", "-q '" + image_ + "' < '" + script + "'", "fdisk"); !why_not_.empty()) {
    return;
  }
  loop_ = std::make_unique<LoopDevice>(image_, LoopDevice::Partitioned);
  if (loop_->path().empty() || !loop_->why_not().empty()) {
    why_not_ = loop_->why_not();
    return;
  }
  const std::string name = std::filesystem::path(loop_->path()).filename();
  // Partitions count from 1, the vectors from 0.
  for (std::size_t number = 1; number <= sizes_in_mib.size(); ++number) {
    const std::string partition = name + "p" + std::to_string(number);
    const std::string sysfs = std::string("/sys/block/").append(name).append("/").append(partition);
    // A kernel that read the table has the partition already.
    if (!std::filesystem::exists(sysfs)) {
      why_not_ = AddPartition(loop_->path(), static_cast<int>(number), starts_[number - 1], lengths_[number - 1]);
      if (!why_not_.empty()) return;
    }
    unsigned major_number = 0;
    unsigned minor_number = 0;
    // The file holds the two numbers as "major:minor"; if it cannot be read that way, the
    // partition did not come to be.
    if (std::sscanf(ReadFile(sysfs + "/dev").c_str(), "%u:%u", &major_number, &minor_number) != 2) {
      why_not_ = "no partition " + partition + " in sysfs";
      return;
    }
    const dev_t number_of_node = makedev(major_number, minor_number);
    // Where no device manager made the node, one of the test's own.
    std::string node = "/dev/" + partition;
    // A node left under that name with another device's number is passed over too.
    if (DeviceNumber(node) != number_of_node) node = MakeNode(dir, partition, number_of_node);
    if (node.empty()) {
      why_not_ = "cannot make a node for " + partition + ": " + std::strerror(errno);
      return;
    }
    // In the order of the sizes given.
    partitions_.push_back(node);
  }
}
