#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "footing.h"
#include "system_facts.h"

// A number as the kernel writes one in its tables and sysfs: decimal
// digits only, and no more than 64 bits hold.
std::optional<std::uint64_t> DecimalNumber(std::string_view text);

// A device number as sysfs and the mount table write it, "MAJOR:MINOR".
std::optional<dev_t> ParseDevice(std::string_view text);

// The device's own folder in sysfs: under /sys/dev/block, or where a
// container masks that (Podman's default), the one of /sys/class/block whose
// number it is; none where neither shows it.
std::optional<std::string> SysfsDirectory(SystemFacts& facts, dev_t device);

// The first line of a small file of the kernel's, such as a sysfs
// attribute; empty where it cannot be read.
std::string ReadLine(SystemFacts& facts, const std::string& path);

// One target of a device-mapper table: the bytes of the map from start,
// for length, lie on device from offset, where the target's kind tells it
// (linear, crypt); device is none for any other kind.
struct MappedTarget {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::optional<dev_t> device;
  std::uint64_t offset = 0;
};

// The targets of table, as DeviceMapperTable gives it; none where a line
// cannot be read or a number does not fit in bytes.
std::optional<std::vector<MappedTarget>> DeviceMapperTargets(std::string_view table);

// Where a partition lies on its disk, as its sysfs folder tells it.
std::optional<Extent> PartitionExtent(SystemFacts& facts, const std::string& sysfs);

// The name sysfs gives the backing file of the loop device whose folder
// sysfs is, whole; empty where it gives none.
std::string LoopBackingName(SystemFacts& facts, const std::string& sysfs);

// What an ext3 or ext4 file system on device keeps its journal on, as its
// superblock says: nothing (a journal of its own, or none), another device,
// or not known (the superblock could not be read).
struct JournalPlace {
  bool known = false;
  std::optional<dev_t> device;
};
JournalPlace ExternalJournalOf(SystemFacts& facts, dev_t device);

// The journal an ext superblock (its 1024 bytes, as read from offset 1024
// of the device) names: not known where they are no ext superblock.
JournalPlace JournalInSuperblock(const std::vector<unsigned char>& superblock);

// Every device of the btrfs file system where is on, as the file system
// tells its identity and sysfs its devices; empty where either cannot be
// asked.
std::vector<dev_t> BtrfsDevicesOf(SystemFacts& facts, const Location& where);

// Every device of the btrfs file system that member is a device of, as
// sysfs lists them; empty where sysfs lists no such file system.
std::vector<dev_t> BtrfsDevicesWith(SystemFacts& facts, dev_t member);

// Every file a loop device reads, by the identity its driver holds where it
// can be asked, else by the name of its backing file that sysfs gives, which
// bounds unknowns elsewhere as well as a name can (a loop device's own
// footing takes no name for its image).
std::vector<Storage> FindLoopImages(SystemFacts& facts);

// Marks each whole file of footing that a loop device reads (see FindLoopImages).
void MarkImagesOf(SystemFacts& facts, std::vector<Footing>& footing);
