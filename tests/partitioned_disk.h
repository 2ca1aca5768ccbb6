#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "loop_device.h"
#include "test_files.h"

// Adds partition number over bytes [start, start + length) of disk, as
// partx(8) adds what a table says to a kernel that read none. Returns why
// not, or an empty string.
std::string AddPartition(const std::string& disk, int number, long long start, long long length);

// The node of a device, made in dir by its number, as no device manager may
// have made one; empty where it cannot be made.
std::string MakeNode(const ScratchFolder& dir, const std::string& name, dev_t device);

// The number of the device whose node is at node; 0 where there is none.
dev_t DeviceNumber(const std::string& node);

// A disk as users' machines have one: an image with a partition table that
// sfdisk writes (label "dos" or "gpt"), on a loop device, with a node for
// each of its partitions, the first starting at 1 MiB and each following
// the one before.
class PartitionedDisk {
 public:
  PartitionedDisk(const ScratchFolder& dir, const std::string& label, const std::vector<long long>& sizes_in_mib);

  // Empty where the disk was made, else why not.
  const std::string& why_not() const { return why_not_; }
  const std::string& image() const { return image_; }
  // The disk's own device.
  std::string disk() const { return loop_ ? loop_->path() : ""; }
  // Partition number's node, from 1.
  const std::string& partition(int number) const { return partitions_.at(static_cast<std::size_t>(number - 1)); }
  // Where partition number starts on the disk, and how long it is, in bytes.
  long long start(int number) const { return starts_.at(static_cast<std::size_t>(number - 1)); }
  long long length(int number) const { return lengths_.at(static_cast<std::size_t>(number - 1)); }

 private:
  std::string why_not_;
  std::string image_;
  std::unique_ptr<LoopDevice> loop_;
  std::vector<std::string> partitions_;
  std::vector<long long> starts_;
  std::vector<long long> lengths_;
};
