#include "block_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "file_io.h"

std::optional<dev_t> ParseDevice(const std::string& text) {
  unsigned major_number = 0;
  unsigned minor_number = 0;
  if (std::sscanf(text.c_str(), "%u:%u", &major_number, &minor_number) != 2) return std::nullopt;
  return makedev(major_number, minor_number);
}

std::string SysfsDirectory(dev_t device) {
  return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

bool SysfsHasBlockDevices() { return ::access("/sys/dev/block", F_OK) == 0; }

std::vector<std::string> EntriesOf(const std::string& directory) {
  std::vector<std::string> names;
  DIR* entries = ::opendir(directory.c_str());
  if (entries == nullptr) return names;
  while (const dirent* entry = ::readdir(entries)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(entries);
  return names;
}

std::string ReadLine(const std::string& path) {
  const std::string text = ReadWholeFile(path);
  return text.substr(0, text.find('\n'));
}

std::optional<Extent> PartitionExtent(const std::string& sysfs) {
  constexpr std::uint64_t SectorSize = 512;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  if (std::sscanf(ReadLine(sysfs + "/start").c_str(), "%" SCNu64, &start) != 1 ||
      std::sscanf(ReadLine(sysfs + "/size").c_str(), "%" SCNu64, &length) != 1) {
    return std::nullopt;
  }
  return Extent{.start = start * SectorSize, .length = length * SectorSize};
}

NativeFile OpenDeviceNode(dev_t device) {
  const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::vector<std::string> nodes = {"/dev/block/" + number};
  // The kernel's own name for it, where no device manager made /dev/block.
  const std::string uevent = ReadWholeFile(SysfsDirectory(device) + "/uevent");
  const std::string devname = "DEVNAME=";
  if (const std::size_t at = uevent.find(devname); at != std::string::npos) {
    const std::size_t start = at + devname.size();
    nodes.push_back("/dev/" + uevent.substr(start, uevent.find('\n', start) - start));
  }
  for (const std::string& node : nodes) {
    NativeFile opened(OpenRetrying(node.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat facts = {};
    if (opened.valid() && ::fstat(opened.get(), &facts) == 0 && S_ISBLK(facts.st_mode) && facts.st_rdev == device) {
      return opened;
    }
  }
  return NativeFile(-1);
}

std::optional<LoopBacking> AskLoopDriver(dev_t device) {
  const NativeFile loop = OpenDeviceNode(device);
  loop_info64 backing{};
  if (!loop.valid() || ::ioctl(loop.get(), LOOP_GET_STATUS64, &backing) != 0) return std::nullopt;
  return LoopBacking{.file_device = static_cast<dev_t>(backing.lo_device),
                     .file_inode = static_cast<ino_t>(backing.lo_inode),
                     .device_behind = static_cast<dev_t>(backing.lo_rdevice)};
}

namespace {

// The kernel's name of a device ("loop3", "sda1"), as its sysfs folder is named.
std::string KernelName(dev_t device) {
  std::array<char, PATH_MAX> target{};
  const std::string link = SysfsDirectory(device);
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size() - 1);
  if (length <= 0) return "";
  const std::string path(target.data(), static_cast<std::size_t>(length));
  return path.substr(path.find_last_of('/') + 1);
}

// What the superblock of the ext file system on device says of its
// journal; not known where the device cannot be read.
JournalPlace JournalInSuperblock(dev_t device) {
  // The superblock's fields, at their offsets in the kernel's layout.
  constexpr off_t SuperblockAt = 1024;
  constexpr std::size_t MagicAt = 0x38;
  constexpr std::size_t CompatibleFeaturesAt = 0x5C;
  constexpr std::size_t JournalInodeAt = 0xE0;
  constexpr std::size_t JournalDeviceAt = 0xE4;
  constexpr std::uint32_t HasJournal = 0x4;
  constexpr std::uint32_t Magic = 0xEF53;
  const NativeFile node = OpenDeviceNode(device);
  std::array<unsigned char, 1024> block{};
  if (!node.valid() || RetryInterrupted([&] {
                         return ::pread(node.get(), block.data(), block.size(), SuperblockAt);
                       }) != static_cast<ssize_t>(block.size())) {
    return {};
  }
  const auto little_endian = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int byte = bytes - 1; byte >= 0; --byte) value = (value << 8U) | block.at(at + static_cast<std::size_t>(byte));
    return value;
  };
  if (little_endian(MagicAt, 2) != Magic) return {};
  const bool journal_elsewhere =
      (little_endian(CompatibleFeaturesAt, 4) & HasJournal) != 0 && little_endian(JournalInodeAt, 4) == 0;
  if (!journal_elsewhere) return {.known = true, .device = std::nullopt};
  // Written as the kernel encodes a device number in 32 bits.
  const std::uint32_t number = little_endian(JournalDeviceAt, 4);
  return {.known = true, .device = makedev((number & 0xfff00U) >> 8U, (number & 0xffU) | ((number >> 12U) & 0xfff00U))};
}

}  // namespace

JournalPlace ExternalJournalOf(dev_t device) {
  const std::string name = KernelName(device);
  if (name.empty()) return {};
  // The file system's own sysfs folder tells whether it has a journal at all.
  const std::string task = ReadLine("/sys/fs/ext4/" + name + "/journal_task");
  if (task == "<none>") return {.known = true, .device = std::nullopt};
  if (JournalPlace asked = JournalInSuperblock(device); asked.known) return asked;
  // A journal inside the file system is listed by its device and inode.
  for (const std::string& journal : EntriesOf("/proc/fs/jbd2")) {
    if (journal.starts_with(name + "-")) return {.known = true, .device = std::nullopt};
  }
  return {};
}

std::vector<dev_t> BtrfsDevicesOf(NativeHandle file) {
  btrfs_ioctl_fs_info_args info{};
  if (::ioctl(file, BTRFS_IOC_FS_INFO, &info) != 0) return {};
  std::array<char, 37> fsid{};
  const auto* id = info.fsid;
  std::snprintf(fsid.data(), fsid.size(), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                id[15]);
  const std::string directory = "/sys/fs/btrfs/" + std::string(fsid.data()) + "/devices/";
  std::vector<dev_t> devices;
  for (const std::string& name : EntriesOf(directory)) {
    if (const std::optional<dev_t> member = ParseDevice(ReadLine(directory + name + "/dev"))) {
      devices.push_back(*member);
    }
  }
  return devices;
}
