#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "footing.h"
#include "native_file.h"

// A device number as sysfs and the mount table write it, "MAJOR:MINOR".
std::optional<dev_t> ParseDevice(const std::string& text);

// The device's own folder under /sys/dev/block.
std::string SysfsDirectory(dev_t device);

// Tells whether sysfs is there to ask of block devices at all.
bool SysfsHasBlockDevices();

// The names of a folder's entries, without "." and "..".
std::vector<std::string> EntriesOf(const std::string& directory);

// The first line of a small file, such as a sysfs attribute.
std::string ReadLine(const std::string& path);

// Where a partition lies on its disk, as sysfs tells it.
std::optional<Extent> PartitionExtent(const std::string& sysfs);

// The device's node, opened read-only so that opening it changes nothing;
// found by its number, whatever names it has under /dev. Not valid where
// there is none or it may not be opened.
NativeFile OpenDeviceNode(dev_t device);

// What a loop device's driver holds: the backing file's identity and, where
// that file is a device node, the device it stands for.
struct LoopBacking {
  dev_t file_device = 0;
  ino_t file_inode = 0;
  dev_t device_behind = 0;
};
std::optional<LoopBacking> AskLoopDriver(dev_t device);

// What an ext3 or ext4 file system on device keeps its journal on, as its
// superblock says: nothing (a journal of its own, or none), another device,
// or not known (the superblock could not be read).
struct JournalPlace {
  bool known = false;
  std::optional<dev_t> device;
};
JournalPlace ExternalJournalOf(dev_t device);

// Every device of the btrfs file system that file is on, as the file
// system tells its identity and sysfs its devices; empty where either
// cannot be asked.
std::vector<dev_t> BtrfsDevicesOf(NativeHandle file);
