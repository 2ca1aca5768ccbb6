/*
 * Draws a made-up Linux machine from a seed, bottom up: disks, volumes, file systems, loops, then
 * mounts, each resting on what was drawn before it. One drawing gives two results: a text record
 * of what the system would answer, and for the names drawn the spans of bytes that reading and
 * writing them touch. Changes compares such spans to tell whether writing one name alters another.
 * The steps share the vectors of Drawing and refer to their elements by index. Their order
 * matters: names come from mounts, and the final judging and writing need the mounts, nodes and
 * names complete.
 */
#include "storage_model.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <utility>

namespace {

// Declared ahead for FreeApartFrom, which stands in the class before the definition at the end of
// this namespace.
bool Overlapping(const std::vector<ModelMachine::Span>& written, const std::vector<ModelMachine::Span>& read);

constexpr std::uint64_t MiB = std::uint64_t{1024} * 1024;
constexpr std::uint64_t Sector = 512;
// Where a file system keeps its own records, and the free space at its end
// that a new file takes.
constexpr std::uint64_t MetadataSize = MiB;
constexpr std::uint64_t FreeSize = MiB;
constexpr std::uint64_t FileSize = MiB;
// Large beside FileSize: FileSystems puts an image only on a device of more than four times this,
// 1024 MiB, so that it ends well before the free space at the end.
constexpr std::uint64_t ImageSize = 256 * MiB;

using Span = ModelMachine::Span;
using Name = ModelMachine::Name;

std::string Number(unsigned major_number, unsigned minor_number) {
  return std::to_string(major_number) + ":" + std::to_string(minor_number);
}

// The kind decides how MapDevice carries a range of bytes down and which facts Write records. A
// Disk has a store of its own; the others lead on to what is in below or, for LoopOverFile, to the
// image.
enum class DeviceKind { Disk, Partition, Linear, Crypt, Mirror, LoopOverFile, LoopOverDevice };

// A block device, known elsewhere by its index in devices_. What it rests on was added before it,
// so a walk down through below and image comes to an end.
struct Device {
  std::string name;
  unsigned major_number = 0;
  unsigned minor_number = 0;
  std::string sysfs;
  std::uint64_t size = 0;
  DeviceKind kind = DeviceKind::Disk;
  // Indexes in devices_: none for a disk or a loop over a file, two for a mirror, else one.
  std::vector<int> below;
  // Where its bytes start on what is below it (the image file, for a loop over one).
  std::uint64_t offset = 0;
  // In bytes; 0 where the loop runs to the end of what is below it.
  std::uint64_t size_limit = 0;
  // An index in files_, set for a LoopOverFile alone.
  int image = -1;
  unsigned partition = 0;
  // A file that the loop's backing name leads to here, though its driver
  // holds another (attached in another mount namespace).
  int decoy = -1;
  // Set once the device must not be built on again; Free then no longer offers it.
  bool taken = false;
  // The record does not show where the bytes lie. DeviceFactsShort carries this up to whatever
  // rests on the device.
  bool facts_short = false;
  bool has_node = false;  // in /dev

  // The qualified call reaches the free function, which this member hides.
  std::string Number() const { return ::Number(major_number, minor_number); }
};

// Laid out in a simple way: records in the first MiB, files one after another from next_free, and
// the last MiB left for a new file. A file keeps the same offset on each of the devices, as if
// they were mirrored.
struct FileSystem {
  std::string type;
  unsigned major_number = 0;
  unsigned minor_number = 0;
  std::vector<int> devices;
  int journal = -1;  // ext4's external journal or xfs's log device
  int memory = -1;   // the store of a tmpfs
  std::uint64_t size = 0;
  std::uint64_t next_free = MetadataSize;
  std::uint64_t next_inode = 12;
  std::string btrfs_id;
  bool facts_short = false;

  std::string Number() const { return ::Number(major_number, minor_number); }
};

// A file or folder by its path inside its file system, whatever name a mount gives it. start is an
// offset in the file system, which FileBytes turns into places on the stores.
struct File {
  int file_system = 0;
  std::string path;  // in its file system
  std::uint64_t inode = 0;
  std::uint64_t start = 0;
  std::uint64_t size = 0;
  bool folder = false;
};

// Good for one Draw, which moves the result out. as_root decides what is recorded: device-mapper
// tables, the loop drivers' answers and ext4 superblocks are there for root alone, and without
// them loops and external ext4 journals are marked facts_short.
class Drawing {
 public:
  Drawing(std::uint64_t seed, bool as_root) : random_(seed), as_root_(as_root) {}

  // FileSystems runs twice: first on disks and volumes, where it may leave image files, then, once
  // Loops has put loop devices over those images, on the loops and on what the first pass left
  // free. Images from the second pass get no loop. Judge comes after the mounts and device nodes,
  // since it asks what is mounted and what has a name in /dev.
  ModelMachine Draw() {
    container_ = Chance(0.2);
    Disks();
    const int volumes = Pick(0, 3);
    for (int volume = 0; volume < volumes; ++volume) Volume();
    FileSystems();
    Loops();
    FileSystems();
    Memory();
    if (container_) {
      Container();
    } else {
      Mounts();
    }
    Overlays();
    Judge();
    Write();
    // A member is not moved out by a plain return; without the move the whole record would be
    // copied.
    return std::move(machine_);
  }

 private:
  // -- drawing

  bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
  // Both ends are included, and low must not exceed high.
  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <typename T>
  const T& OneOf(const std::vector<T>& choices) {
    // choices must not be empty, or the range would run from 0 to -1. The result refers into
    // choices, so a caller that passes a temporary has to copy the element within the same
    // expression.
    return choices[static_cast<std::size_t>(Pick(0, static_cast<int>(choices.size()) - 1))];
  }

  // The index returned stays good, but the push may move devices_, so a reference to a device
  // obtained before this call must not be used after it.
  int AddDevice(Device device) {
    devices_.push_back(std::move(device));
    return static_cast<int>(devices_.size()) - 1;
  }

  // The list is as of this call: a device taken later stays in it, so a loop that takes several
  // has to look at taken again.
  std::vector<int> Free() const {
    std::vector<int> free;
    for (std::size_t at = 0; at < devices_.size(); ++at) {
      if (!devices_[at].taken) free.push_back(static_cast<int>(at));
    }
    return free;
  }

  // The minors of sd disks lie 16 apart and those of NVMe disks 8, so the second disk, if an sd
  // one, has minor 16 and its third partition 19. With four partitions at most, the numbers of two
  // disks do not meet.
  void Disks() {
    const int disks = Pick(1, 3);
    for (int disk = 0; disk < disks; ++disk) {
      const bool nvme = Chance(0.4);
      Device whole{.name = nvme ? "nvme" + std::to_string(disk) + "n1" : std::string("sd") + char('a' + disk),
                   .major_number = nvme ? 259U : 8U,
                   .minor_number = static_cast<unsigned>(disk * (nvme ? 8 : 16)),
                   .size = static_cast<std::uint64_t>(Pick(8, 64)) * 1024 * MiB};
      whole.sysfs = "/sys/devices/pci0000:00/0000:00:1" + std::to_string(disk) + ".0/block/" + whole.name;
      const int at = AddDevice(whole);
      const int partitions = Chance(0.8) ? Pick(1, 4) : 0;
      // The first MiB of a disk stays outside its partitions, and so does the last.
      std::uint64_t start = MiB;
      for (int partition = 1; partition <= partitions; ++partition) {
        // The last partition takes what is left; an earlier one takes between a half and a quarter
        // of the rest, so there is room for the next. On a disk of 8192 MiB with a divisor of 2,
        // the first covers (8192 - 1) / 2 = 4095.5 MiB.
        const std::uint64_t size = partition == partitions
                                       ? whole.size - start - MiB
                                       : (whole.size - start) / static_cast<std::uint64_t>(Pick(2, 4));
        const std::string name = whole.name + (nvme ? "p" : "") + std::to_string(partition);
        // Size and offset are rounded down to whole sectors, while start goes on unrounded. The
        // rounded end can fall short of the next offset but not pass it, so neighbours do not
        // overlap.
        AddDevice({.name = name,
                   .major_number = nvme ? 259U : 8U,
                   .minor_number = whole.minor_number + static_cast<unsigned>(partition),
                   .sysfs = whole.sysfs + "/" + name,
                   .size = size / Sector * Sector,
                   .kind = DeviceKind::Partition,
                   .below = {at},
                   .offset = start / Sector * Sector,
                   .partition = static_cast<unsigned>(partition)});
        start += size + static_cast<std::uint64_t>(Pick(0, 1)) * MiB;
      }
      // A disk with partitions is built on through them and not as a whole, so no two structures
      // claim the same bytes.
      if (partitions > 0) devices_[static_cast<std::size_t>(at)].taken = true;
    }
  }

  // A device-mapper map or an md mirror over what is free.
  void Volume() {
    const std::vector<int> free = Free();
    if (free.empty()) return;
    const int under = OneOf(free);
    // Good only until the next AddDevice, so each branch reads the size from it before it adds
    // anything.
    const Device& below = devices_[static_cast<std::size_t>(under)];
    const int kind = Pick(0, 2);
    if (kind == 0) {
      devices_[static_cast<std::size_t>(under)].taken = true;
      // The first 16 MiB below stay out of the map: its byte 0 is byte 16 MiB there, and it is
      // that much smaller.
      AddMapped(DeviceKind::Crypt, under, 16 * MiB, below.size - 16 * MiB);
    } else if (kind == 1) {
      // Logical volumes side by side, or two maps of the same sectors.
      devices_[static_cast<std::size_t>(under)].taken = true;
      const std::uint64_t size = below.size;
      if (Chance(0.3)) {
        // Two maps of the same sectors: where in them a file system keeps a
        // file no table tells, and only one of them holds a file system
        // (two would wreck each other whatever is copied).
        const int first = AddMapped(DeviceKind::Linear, under, MiB, size / 2);
        const int second = AddMapped(DeviceKind::Linear, under, MiB + size / 4 / MiB * MiB, size / 2);
        devices_[static_cast<std::size_t>(first)].facts_short = true;
        devices_[static_cast<std::size_t>(second)].facts_short = true;
        devices_[static_cast<std::size_t>(second)].taken = true;
      } else {
        const int maps = Pick(1, 3);
        // With 1024 MiB below and three maps, each gets 1023 / 3 = 341 MiB, at 1, 342 and 683 MiB:
        // they touch but do not overlap.
        const std::uint64_t each = (size - MiB) / static_cast<std::uint64_t>(maps) / MiB * MiB;
        for (int map = 0; map < maps; ++map)
          logical_volumes_.insert(
              AddMapped(DeviceKind::Linear, under, MiB + each * static_cast<std::uint64_t>(map), each));
      }
    } else {
      std::vector<int> others;
      for (const int other : free) {
        if (other != under) others.push_back(other);
      }
      // Without a second free device there is no mirror, and nothing has been marked taken yet.
      if (others.empty()) return;
      const int second = OneOf(others);
      devices_[static_cast<std::size_t>(under)].taken = true;
      devices_[static_cast<std::size_t>(second)].taken = true;
      // Both members hold the same bytes from 1 MiB on, so the smaller one sets the size.
      const std::uint64_t size = std::min(below.size, devices_[static_cast<std::size_t>(second)].size) - MiB;
      const unsigned minor_number = next_md_++;
      AddDevice({.name = "md" + std::to_string(minor_number),
                 .major_number = 9,
                 .minor_number = minor_number,
                 .sysfs = "/sys/devices/virtual/block/md" + std::to_string(minor_number),
                 .size = size,
                 .kind = DeviceKind::Mirror,
                 .below = {under, second},
                 .offset = MiB});
    }
  }

  int AddMapped(DeviceKind kind, int under, std::uint64_t offset, std::uint64_t size) {
    const unsigned minor_number = next_dm_++;
    return AddDevice({.name = "dm-" + std::to_string(minor_number),
                      .major_number = 254,
                      .minor_number = minor_number,
                      .sysfs = "/sys/devices/virtual/block/dm-" + std::to_string(minor_number),
                      .size = size,
                      .kind = kind,
                      .below = {under},
                      .offset = offset,
                      .facts_short = false});
  }

  // The file system starts with the same five entries whatever its type. After 1 MiB of records,
  // f1 lies at 1 MiB, f2 at 2 and top at 3, and a file added later starts at 4 MiB.
  int AddFileSystem(FileSystem file_system) {
    file_systems_.push_back(std::move(file_system));
    const int at = static_cast<int>(file_systems_.size()) - 1;
    AddFile(at, "/", true);
    AddFile(at, "/d", true);
    AddFile(at, "/d/f1", false);
    AddFile(at, "/d/f2", false);
    AddFile(at, "/top", false);
    return at;
  }

  int AddFile(int file_system, const std::string& path, bool folder, std::uint64_t size = FileSize) {
    FileSystem& on = file_systems_[static_cast<std::size_t>(file_system)];
    // The root folder leaves next_inode alone, so on a new file system /d gets 12 and f1 gets 13.
    // A folder takes no bytes, so next_free moves on for regular files alone.
    File file{.file_system = file_system,
              .path = path,
              .inode = path == "/" ? 2 : on.next_inode++,
              .start = on.next_free,
              .size = folder ? 0 : size,
              .folder = folder};
    // btrfs gives the root of a subvolume this inode.
    if (on.type == "btrfs" && path == "/") file.inode = 256;
    on.next_free += folder ? 0 : size;
    files_.push_back(file);
    return static_cast<int>(files_.size()) - 1;
  }

  // What is free and shares no byte with the device at `at`: a file
  // system's own devices never overlap.
  std::vector<int> FreeApartFrom(int at) {
    // The caller has already marked the device at `at` as taken, so Free does not offer it. Whole
    // devices are mapped down and compared there, since two with different names can share
    // sectors.
    std::vector<Span> taken;
    MapDevice(at, 0, devices_[static_cast<std::size_t>(at)].size, taken);
    std::vector<int> apart;
    for (const int other : Free()) {
      std::vector<Span> bytes;
      MapDevice(other, 0, devices_[static_cast<std::size_t>(other)].size, bytes);
      if (!Overlapping(taken, bytes)) apart.push_back(other);
    }
    return apart;
  }

  // File systems on some of what is free and large enough.
  void FileSystems() {
    for (const int at : Free()) {
      // Nothing in this loop adds a device, so the reference stays good through the turn.
      Device& device = devices_[static_cast<std::size_t>(at)];
      // Free was read before the loop, and an earlier turn may have taken this device as a btrfs
      // member or a journal. 64 MiB is room enough: records, the three usual files and an
      // overlay's four layers of four files come to 1 + 3 + 16 = 20 MiB, far from the free MiB at
      // the end.
      if (device.taken || device.size < 64 * MiB || Chance(0.25)) continue;
      device.taken = true;
      // No ZFS pool on a loop device: where the loop's driver cannot be
      // asked, nothing would tell which file holds the pool.
      const bool loop = device.kind == DeviceKind::LoopOverFile || device.kind == DeviceKind::LoopOverDevice;
      FileSystem made{.type = OneOf(loop ? std::vector<std::string>{"ext4", "ext4", "xfs", "btrfs"}
                                         : std::vector<std::string>{"ext4", "ext4", "xfs", "btrfs", "zfs"}),
                      .major_number = device.major_number,
                      .minor_number = device.minor_number,
                      .devices = {at},
                      .size = device.size};
      // ZFS and btrfs show a number of their own instead of their device's: major 0 and a minor
      // from the counter that tmpfs and overlays use too.
      if (made.type == "zfs") {
        made.major_number = 0;
        made.minor_number = next_anonymous_++;
      } else if (made.type == "btrfs") {
        made.major_number = 0;
        made.minor_number = next_anonymous_++;
        // The sum has twelve digits, the length of a UUID's last group, and the count of file
        // systems keeps it unique.
        made.btrfs_id = "0c1d2e3f-0000-4000-8000-" + std::to_string(100000000000 + file_systems_.size());
        const std::vector<int> free = FreeApartFrom(at);
        if (!free.empty() && Chance(0.3)) {
          const int second = OneOf(free);
          // Files lie at the same offsets on both members and the size is that of the first; on a
          // smaller second one MapDevice would cut spans off.
          if (devices_[static_cast<std::size_t>(second)].size >= device.size) {
            devices_[static_cast<std::size_t>(second)].taken = true;
            made.devices.push_back(second);
          }
        }
      } else if (Chance(0.2)) {
        const std::vector<int> free = FreeApartFrom(at);
        if (!free.empty()) {
          made.journal = OneOf(free);
          devices_[static_cast<std::size_t>(made.journal)].taken = true;
          // ext4 keeps its journal's device in the superblock, which Write records for root alone.
          // xfs names it in the mount options instead, so it is not short for this reason.
          made.facts_short = made.type == "ext4" && !as_root_;
        }
      }
      const int file_system = AddFileSystem(made);
      // Room for an image file, where it fits.
      if (device.size > 4 * ImageSize && Chance(0.5)) {
        // After the usual files the image starts at 4 MiB and ends at 260 MiB.
        images_.push_back(AddFile(file_system, "/d/disk.img", false, ImageSize));
      }
    }
  }

  // Loop devices over image files, and over devices that are free.
  void Loops() {
    for (const int image : images_) {
      if (Chance(0.3)) continue;
      // With an offset and no limit the loop shows 255 MiB. With a limit it shows 128 MiB, and
      // even behind the offset that ends at 129 MiB, inside the image.
      const std::uint64_t offset = Chance(0.3) ? MiB : 0;
      const std::uint64_t limit = Chance(0.3) ? ImageSize / 2 : 0;
      const unsigned minor_number = next_loop_++;
      // The loop's bytes come from image whatever the decoy is. A decoy changes the backing name
      // that Write records and, without root, the answer of MayBeImage.
      AddDevice({.name = "loop" + std::to_string(minor_number),
                 .major_number = 7,
                 .minor_number = minor_number,
                 .sysfs = "/sys/devices/virtual/block/loop" + std::to_string(minor_number),
                 .size = limit != 0 ? limit : ImageSize - offset,
                 .kind = DeviceKind::LoopOverFile,
                 .offset = offset,
                 .size_limit = limit,
                 .image = image,
                 .decoy = Chance(0.2) ? Decoy(image) : -1,
                 .facts_short = !as_root_});
    }
    // Asked anew after the loops above were added, so this loop may lie over one of them.
    const std::vector<int> free = Free();
    if (!free.empty() && Chance(0.2)) {
      const int under = OneOf(free);
      devices_[static_cast<std::size_t>(under)].taken = true;
      const unsigned minor_number = next_loop_++;
      AddDevice({.name = "loop" + std::to_string(minor_number),
                 .major_number = 7,
                 .minor_number = minor_number,
                 .sysfs = "/sys/devices/virtual/block/loop" + std::to_string(minor_number),
                 .size = devices_[static_cast<std::size_t>(under)].size - MiB,
                 .kind = DeviceKind::LoopOverDevice,
                 .below = {under},
                 .offset = MiB,
                 .facts_short = !as_root_});
    }
  }

  // Another regular file than image, if there is one.
  int Decoy(int image) {
    std::vector<int> others;
    for (std::size_t at = 0; at < files_.size(); ++at) {
      if (!files_[at].folder && static_cast<int>(at) != image) others.push_back(static_cast<int>(at));
    }
    return others.empty() ? -1 : OneOf(others);
  }

  void Memory() {
    // The 0 is replaced at once by a store number of its own; nothing maps bytes in between.
    tmp_ = AddFileSystem(
        {.type = "tmpfs", .major_number = 0, .minor_number = next_anonymous_++, .memory = 0, .size = 1024 * MiB});
    file_systems_[static_cast<std::size_t>(tmp_)].memory = next_store_++;
  }

  // -- mounts and names

  struct Mount {
    int id = 0;
    int parent = 0;
    // The mount of /dev keeps -1 as well, so Mounted does not match it to a file system.
    int file_system = -1;  // -1: an overlay
    // The folder of the file system that is shown; other than / for a bound folder.
    std::string root = "/";
    std::string point;
    std::string line;
  };

  // Adds the mount and a name for each file at or below root. Files made later get no name from
  // it, so an overlay's layers must exist before a folder of theirs is mounted.
  void MountFileSystem(int file_system, const std::string& root, const std::string& point) {
    const FileSystem& mounted = file_systems_[static_cast<std::size_t>(file_system)];
    const int id = next_mount_++;
    // A tmpfs has no device: index 0 only keeps the lookup in range, and the name is replaced
    // below.
    std::string source =
        "/dev/" + devices_[static_cast<std::size_t>(mounted.devices.empty() ? 0 : mounted.devices[0])].name;
    // ZFS names its dataset, not a device.
    if (mounted.type == "zfs") source = "tank/fs" + std::to_string(file_system);
    if (mounted.type == "tmpfs") source = "tmpfs";
    std::string options = "rw";
    if (mounted.type == "xfs" && mounted.journal >= 0) {
      options += ",logdev=/dev/" + devices_[static_cast<std::size_t>(mounted.journal)].name;
    }
    // 21 is the id of the mount at /, because next_mount_ starts there. Whatever is mounted at /
    // therefore has to come first.
    mounts_.push_back({.id = id,
                       .parent = point == "/" ? 1 : 21,
                       .file_system = file_system,
                       .root = root,
                       .point = point,
                       .line = std::to_string(id) + " " + std::to_string(point == "/" ? 1 : 21) + " " +
                               mounted.Number() + " " + root + " " + point + " rw,relatime - " + mounted.type + " " +
                               source + " " + options});
    for (std::size_t at = 0; at < files_.size(); ++at) {
      const File& file = files_[at];
      if (file.file_system != file_system) continue;
      // A mount of /d at /bind turns /d into /bind and /d/f1 into /bind/f1, and leaves /top out.
      // The slash in the prefix test keeps out a path such as /disk.
      std::optional<std::string> below;
      if (root == "/") {
        below = file.path;
      } else if (file.path == root) {
        below = "/";
      } else if (file.path.starts_with(root + "/")) {
        below = file.path.substr(root.size());
      }
      if (!below) continue;
      // The two special cases keep a name from starting with a double slash or ending in a slash.
      const std::string name = point == "/" ? *below : *below == "/" ? point : point + *below;
      Show(name, static_cast<int>(at), id);
    }
  }

  // A name of a file, as the mount with id shows it.
  void Show(const std::string& name, int file, int mount_id) {
    const File& shown = files_[static_cast<std::size_t>(file)];
    const FileSystem& on = file_systems_[static_cast<std::size_t>(shown.file_system)];
    nodes_.push_back("node " + name + (shown.folder ? " dir " : " file ") + on.Number() + " " +
                     std::to_string(shown.inode) + " mount=" + std::to_string(mount_id) +
                     (shown.folder ? "" : " size=" + std::to_string(shown.size)));
    if (shown.folder) {
      // A folder also offers a file still to be made in it: /mnt/fs1, the root of its file system,
      // gives /mnt/fs1/new at path /new. The layers' folders under /ov are left out; OverlayOf
      // names new files in the upper layer itself.
      if (name != "/" && !name.ends_with("/ov") && name.find("/ov/") == std::string::npos) {
        const std::string made = (shown.path == "/" ? "" : shown.path) + "/new";
        Rests(AddName(NewFileIn(shown.file_system, made, name + "/new")), shown.file_system);
      }
      return;
    }
    Name named{.name = name, .exists = true, .read = FileBytes(file)};
    // Writing over an existing file touches its own bytes and the file system's records, the same
    // spans that reading it needs.
    named.written = named.read;
    rests_on_[AddName(named)].push_back({.file_system = shown.file_system, .file = file});
  }

  // names and rests_on_ grow together, so that one index serves both and Judge can pair them.
  std::size_t AddName(Name name) {
    machine_.names.push_back(std::move(name));
    rests_on_.emplace_back();
    return machine_.names.size() - 1;
  }

  // What a name's facts are drawn from: a file system, or a device.
  struct Below {
    int file_system = -1;
    int device = -1;
    bool hidden = false;
    int file = -1;  // the file the name shows, by its own name
  };
  void Rests(std::size_t name, int file_system) { rests_on_[name].push_back({.file_system = file_system}); }

  // Whether the facts leave open that a loop device reads the file: it
  // does, or where its driver could not be asked, sysfs names it.
  bool MayBeImage(int file) const {
    return std::ranges::any_of(devices_, [&](const Device& device) {
      return device.kind == DeviceKind::LoopOverFile && (device.image == file || (!as_root_ && device.decoy == file));
    });
  }

  // Whether nothing recorded names the devices of a file system (ZFS names its dataset alone).
  bool DevicesUnnamed(int file_system) {
    const FileSystem& on = file_systems_[static_cast<std::size_t>(file_system)];
    if (on.type == "zfs") return true;
    if (on.journal >= 0 && DevicesUnnamedBelow(on.journal)) return true;
    return std::ranges::any_of(on.devices, [&](int device) { return DevicesUnnamedBelow(device); });
  }

  // A loop over a file leads on to the file system of its image, so an ext4 on a loop whose image
  // lies in a ZFS pool counts as unnamed too. The two functions call each other downwards until
  // they meet a disk, whose below is empty.
  bool DevicesUnnamedBelow(int at) {
    const Device& device = devices_[static_cast<std::size_t>(at)];
    if (device.kind == DeviceKind::LoopOverFile) {
      return DevicesUnnamed(files_[static_cast<std::size_t>(device.image)].file_system);
    }
    return std::ranges::any_of(device.below, [&](int below) { return DevicesUnnamedBelow(below); });
  }

  // A file still to be made under name, at path in its file system.
  Name NewFileIn(int file_system, const std::string& path, const std::string& name) {
    Name made{.name = name, .exists = false};
    const FileSystem& on = file_systems_[static_cast<std::size_t>(file_system)];
    // New files in one file system are all given the same last MiB, whatever their path. The name
    // of a device reads that MiB too, so making a file changes the device it lands on. read stays
    // empty, since there is nothing to read yet.
    for (const int device : on.devices) MapDevice(device, on.size - FreeSize, FreeSize, made.written);
    if (on.memory >= 0) made.written.push_back({.store = on.memory, .start = on.size - FreeSize, .end = on.size});
    const std::vector<Span> own = Records(file_system);
    made.written.insert(made.written.end(), own.begin(), own.end());
    made.written.push_back(Slot(file_system, path));
    return made;
  }

  // A store of its own for the name path in a file system, which a file
  // made there writes, and which a name an overlay shows from below reads.
  Span Slot(int file_system, const std::string& path) {
    // The store is used for this one path, so a slot overlaps nothing but itself. That is how a
    // new file at /ov/l0/x counts as changing /merged/x shown from a lower layer: no byte of the
    // old file is written, but the new one would hide it.
    const auto key = std::make_pair(file_system, path);
    if (!slots_.contains(key)) slots_[key] = next_store_++;
    return {.store = slots_[key], .start = 0, .end = 1};
  }

  // A file's bytes and its file system's records.
  std::vector<Span> FileBytes(int file) {
    const File& of = files_[static_cast<std::size_t>(file)];
    const FileSystem& on = file_systems_[static_cast<std::size_t>(of.file_system)];
    // Reading a file needs the records too, so a write from elsewhere that hits nothing but them
    // still counts as a change.
    std::vector<Span> bytes = Records(of.file_system);
    for (const int device : on.devices) MapDevice(device, of.start, of.size, bytes);
    if (on.memory >= 0) bytes.push_back({.store = on.memory, .start = of.start, .end = of.start + of.size});
    return bytes;
  }

  // A file system's records: its metadata, and its journal wherever it is.
  std::vector<Span> Records(int file_system) {
    const FileSystem& on = file_systems_[static_cast<std::size_t>(file_system)];
    std::vector<Span> bytes;
    for (const int device : on.devices) MapDevice(device, 0, MetadataSize, bytes);
    // A journal device counts whole, while on the file system's own devices only the first MiB
    // does.
    if (on.journal >= 0) MapDevice(on.journal, 0, devices_[static_cast<std::size_t>(on.journal)].size, bytes);
    if (on.memory >= 0) bytes.push_back({.store = on.memory, .start = 0, .end = MetadataSize});
    // Only the bytes the records themselves take count as its records.
    for (Span& span : bytes) {
      // A span that came through a loop may already be marked with the file system that holds the
      // image. That mark stays, since those records belong to that one and not to the one on the
      // loop.
      if (span.records_of < 0) span.records_of = file_system;
    }
    return bytes;
  }

  bool Mounted(int file_system) const {
    return std::ranges::any_of(mounts_, [&](const Mount& mount) { return mount.file_system == file_system; });
  }

  // One device with short facts, or the journal, is enough for the whole file system. has_node is
  // filled in by DeviceNames, so the answer holds only once that has run.
  bool FactsShortBelow(int file_system) {
    const FileSystem& on = file_systems_[static_cast<std::size_t>(file_system)];
    // xfs names its log device by a name in /dev.
    bool short_of = on.facts_short ||
                    (on.type == "xfs" && on.journal >= 0 && !devices_[static_cast<std::size_t>(on.journal)].has_node);
    for (const int device : on.devices) short_of = short_of || DeviceFactsShort(device);
    if (on.journal >= 0) short_of = short_of || DeviceFactsShort(on.journal);
    return short_of;
  }

  bool DeviceFactsShort(int at) {
    const Device& device = devices_[static_cast<std::size_t>(at)];
    if (device.facts_short) return true;
    if (device.kind == DeviceKind::LoopOverFile) {
      // An image on a file system not mounted here is a file of unknown kind.
      const int holding = files_[static_cast<std::size_t>(device.image)].file_system;
      return !Mounted(holding) || FactsShortBelow(holding);
    }
    return std::ranges::any_of(device.below, [&](int below) { return DeviceFactsShort(below); });
  }

  // Where length bytes of the device from start lie on the stores.
  void MapDevice(int at, std::uint64_t start, std::uint64_t length, std::vector<Span>& bytes) {
    // Offsets add up on the way down: byte 0 of a crypt map on a partition at 1 MiB is byte 16 MiB
    // of the partition and byte 17 MiB of the disk.
    const Device& device = devices_[static_cast<std::size_t>(at)];
    // This test has to come before the subtraction below, which would wrap around for a start past
    // the end. A range that runs over the end is cut to the device.
    if (start >= device.size) return;
    length = std::min(length, device.size - start);
    if (length == 0) return;
    switch (device.kind) {
      case DeviceKind::Disk:
        bytes.push_back({.store = at + StoreOfDisk, .start = start, .end = start + length});
        return;
      case DeviceKind::Partition:
      case DeviceKind::Linear:
      case DeviceKind::Crypt:
      case DeviceKind::LoopOverDevice:
        MapDevice(device.below[0], device.offset + start, length, bytes);
        return;
      case DeviceKind::Mirror:
        // Each member holds all the bytes, so the range is listed once for each of them.
        for (const int member : device.below) MapDevice(member, device.offset + start, length, bytes);
        return;
      case DeviceKind::LoopOverFile: {
        // The image's bytes, and what keeps the image whole: its file system's records.
        const File& image = files_[static_cast<std::size_t>(device.image)];
        const FileSystem& on = file_systems_[static_cast<std::size_t>(image.file_system)];
        // For an image at 4 MiB behind a loop with an offset of 1 MiB, the loop's first byte is
        // byte 5 MiB of the image's file system, mapped on through that one's devices.
        for (const int below : on.devices) MapDevice(below, image.start + device.offset + start, length, bytes);
        if (on.memory >= 0) {
          bytes.push_back({.store = on.memory,
                           .start = image.start + device.offset + start,
                           .end = image.start + device.offset + start + length});
        }
        const std::vector<Span> records = Records(image.file_system);
        bytes.insert(bytes.end(), records.begin(), records.end());
        return;
      }
    }
  }

  void DeviceNames() {
    for (std::size_t at = 0; at < devices_.size(); ++at) {
      const Device& device = devices_[at];
      // In a container most devices get no node. has_node then stays false, which leaves the facts
      // short for an xfs whose log device has no name.
      if (container_ && Chance(0.7)) continue;
      devices_[at].has_node = true;
      // 0:5 is the number of the file system at /dev, on which the node lies; rdev is the device
      // it stands for. dev_mount_ must be set by now, so DevMount runs first.
      nodes_.push_back("node /dev/" + device.name + " block 0:5 " + std::to_string(300 + at) +
                       " rdev=" + device.Number() + " mount=" + std::to_string(dev_mount_));
      Name named{.name = "/dev/" + device.name, .exists = true};
      // The name stands for the whole device, with the records and files of whatever lies on it.
      MapDevice(static_cast<int>(at), 0, device.size, named.read);
      named.written = named.read;
      rests_on_[AddName(named)].push_back({.device = static_cast<int>(at)});
    }
  }

  void Mounts() {
    // The first file system on a device becomes the root and the others go to /mnt/fs1, /mnt/fs2
    // and so on. If there is none, the tmpfs is mounted at / instead of /tmp.
    std::vector<int> on_devices;
    for (std::size_t at = 0; at < file_systems_.size(); ++at) {
      if (static_cast<int>(at) != tmp_) on_devices.push_back(static_cast<int>(at));
    }
    if (on_devices.empty()) {
      MountFileSystem(tmp_, "/", "/");
    } else {
      MountFileSystem(on_devices[0], "/", "/");
      for (std::size_t at = 1; at < on_devices.size(); ++at) {
        MountFileSystem(on_devices[at], "/", "/mnt/fs" + std::to_string(at));
      }
      MountFileSystem(tmp_, "/", "/tmp");
    }
    DevMount();
    DeviceNames();
    // A folder bound elsewhere.
    if (Chance(0.4)) MountFileSystem(OneOf(on_devices.empty() ? std::vector<int>{tmp_} : on_devices), "/d", "/bind");
  }

  void DevMount() {
    dev_mount_ = next_mount_++;
    mounts_.push_back({.id = dev_mount_,
                       .parent = 21,
                       .point = "/dev",
                       .line = std::to_string(dev_mount_) + " 21 0:5 / /dev rw,nosuid - devtmpfs udev rw"});
  }

  // A container's root: an overlay of folders of one file system that the
  // container cannot name, with a folder of that file system bound in.
  void Container() {
    // btrfs is not used as the host here; if nothing else lies on a device, the tmpfs holds the
    // layers.
    std::vector<int> on_devices;
    for (std::size_t at = 0; at < file_systems_.size(); ++at) {
      if (static_cast<int>(at) != tmp_ && file_systems_[at].type != "btrfs") on_devices.push_back(static_cast<int>(at));
    }
    const int host = on_devices.empty() ? tmp_ : OneOf(on_devices);
    // This comes first for two reasons: as the root mount it must get id 21, and it makes the
    // files in /ov/l0 that the mount at /mnt/upper shows.
    OverlayOf(host, "/", "/var/lib/containers/storage/overlay", true);
    DevMount();
    DeviceNames();
    MountFileSystem(host, "/d", "/work");
    // Its upper layer, where the host binds it in too.
    if (Chance(0.5)) MountFileSystem(host, "/ov/l0", "/mnt/upper");
    MountFileSystem(tmp_, "/", "/tmp");
  }

  void Overlays() {
    if (container_ || !Chance(0.5)) return;
    std::vector<int> candidates;
    for (std::size_t at = 0; at < file_systems_.size(); ++at) candidates.push_back(static_cast<int>(at));
    const int under = OneOf(candidates);
    // Its layers' folders where the mount of that file system shows them.
    std::string shown_at;
    for (const Mount& mount : mounts_) {
      // A file system mounted at / gives an empty prefix, so its layers show under /ov; one at
      // /mnt/fs1 gives /mnt/fs1/ov. A bound folder has another root and does not count.
      if (mount.file_system == under && mount.root == "/") shown_at = mount.point == "/" ? "" : mount.point;
    }
    OverlayOf(under, "/merged", shown_at + "/ov", false);
  }

  // An overlay at point of layers in folder /ov of file system under, named
  // in its options as folder (where the container cannot name them, hidden).
  void OverlayOf(int under, const std::string& point, const std::string& folder, bool hidden) {
    const int layers = Pick(1, 3);
    const std::vector<std::string> paths = {"/x", "/dir/a", "/dir/b", "/dir/c"};
    // Layer 0 is the upper one.
    std::map<std::string, std::pair<int, int>> shown;  // path: layer, file
    std::map<std::string, int> upper_files;
    AddFile(under, "/ov", true);
    for (int layer = 0; layer <= layers; ++layer) {
      const std::string top = "/ov/l" + std::to_string(layer);
      AddFile(under, top, true);
      AddFile(under, top + "/dir", true);
      for (const std::string& path : paths) {
        if (!Chance(0.5)) continue;
        const int file = AddFile(under, top + path, false);
        // Layers are gone through from the top, so the first to hold a path is the one the overlay
        // shows, and copies further down stay hidden.
        if (!shown.contains(path)) shown[path] = {layer, file};
      }
    }
    AddFile(under, "/ov/work", true);
    std::string lower;
    for (int layer = 1; layer <= layers; ++layer) {
      // overlayfs takes the leftmost lower folder as the topmost, so the order is l1, l2, l3, as
      // in the choice of shown above.
      lower += (layer > 1 ? ":" : "") + folder + "/l" + std::to_string(layer);
    }
    const unsigned overlay_minor = next_anonymous_++;
    const std::string number = Number(0, overlay_minor);
    const int id = next_mount_++;
    mounts_.push_back({.id = id,
                       .parent = point == "/" ? 1 : 21,
                       .point = point,
                       .line = std::to_string(id) + " " + (point == "/" ? "1" : "21") + " " + number + " / " + point +
                               " rw,relatime - overlay overlay rw,lowerdir=" + lower + ",upperdir=" + folder +
                               "/l0,workdir=" + folder + "/work"});
    const FileSystem& on = file_systems_[static_cast<std::size_t>(under)];
    // The overlay reports the same size as the file system under it, for which Write records a
    // line of its own.
    overlay_spaces_.push_back(number + " 4096 " + std::to_string(on.size / 4096) + " 1000000");
    // The names the overlay shows: its folders, as the upper layer's where it has them.
    const std::string inside = point == "/" ? "" : point;
    // The two folders asked for below were added with layer 0, so the 0 at the end is not reached.
    const auto inode_of = [&](const std::string& layer_path) {
      for (const File& file : files_) {
        if (file.file_system == under && file.path == layer_path) return file.inode;
      }
      return std::uint64_t{0};
    };
    nodes_.push_back("node " + (inside.empty() ? "/" : inside) + " dir " + number + " " +
                     std::to_string(inode_of("/ov/l0")) + " mount=" + std::to_string(id));
    nodes_.push_back("node " + inside + "/dir dir " + number + " " + std::to_string(inode_of("/ov/l0/dir")) +
                     " mount=" + std::to_string(id));
    // A name seen through the overlay rests on the file system under it. In a container hidden is
    // set, which Judge takes as short facts.
    const auto through_overlay = [&](const Name& name, int file = -1) {
      rests_on_[AddName(name)].push_back({.file_system = under, .hidden = hidden, .file = file});
    };
    // The file would be made in the upper layer. In a container where /mnt/upper is mounted,
    // /mnt/upper/dir/new has the same path in the file system and so shares its slot.
    through_overlay(NewFileIn(under, "/ov/l0/dir/new", inside + "/dir/new"));
    for (const auto& [path, where] : shown) {
      const auto [layer, file] = where;
      const File& layer_file = files_[static_cast<std::size_t>(file)];
      std::ostringstream node;
      // The overlay's number goes with the inode of the layer's file: seen by its layer's own
      // name, the same file has the same inode under another number.
      node << "node " << inside << path << " file " << number << " " << layer_file.inode << " mount=" << id
           << " size=" << layer_file.size;
      nodes_.push_back(node.str());
      Name named{.name = inside + path, .exists = true, .read = FileBytes(file)};
      if (layer == 0) {
        named.written = named.read;
      } else {
        // Read from below, through the name the upper layer does not have
        // yet; written by a copy-up that makes that name.
        named.read.push_back(Slot(under, "/ov/l0" + path));
        named.written = NewFileIn(under, "/ov/l0" + path, named.name).written;
      }
      through_overlay(named, file);
    }
    // A new file beside a shown one, made in the upper layer's own folder.
    if (!hidden) {
      for (const auto& [path, where] : shown) {
        // A path that the upper layer holds exists there already and gets its name from the loop
        // below.
        if (where.first == 0) continue;
        Rests(AddName(NewFileIn(under, "/ov/l0" + path, std::string(folder).append("/l0").append(path))), under);
      }
    }
    // The layers' own names, where they are shown.
    if (!hidden) {
      for (std::size_t at = 0; at < files_.size(); ++at) {
        const File& file = files_[at];
        if (file.file_system != under || !file.path.starts_with("/ov")) continue;
        // Cutting off /ov leaves what follows folder: /ov/l1/x becomes folder + /l1/x. These files
        // were made after Mounts had named what it shows, so they are named here.
        Show(folder + file.path.substr(3), static_cast<int>(at), MountIdOf(under));
      }
    }
  }

  int MountIdOf(int file_system) const {
    for (const Mount& mount : mounts_) {
      // Mounts puts each file system somewhere with root /, and the one call comes from an overlay
      // outside a container, so a mount is found.
      if (mount.file_system == file_system && mount.root == "/") return mount.id;
    }
    return 0;
  }

  // Whether the facts recorded can show where each name's bytes lie.
  void Judge() {
    for (std::size_t name = 0; name < machine_.names.size(); ++name) {
      for (const Below& below : rests_on_[name]) {
        Name& judged = machine_.names[name];
        // A flag once set stays set: one doubtful thing below the name is enough.
        judged.facts_short = judged.facts_short || below.hidden ||
                             (below.file_system >= 0 && FactsShortBelow(below.file_system)) ||
                             (below.device >= 0 && DeviceFactsShort(below.device));
        judged.on_unnamed_devices = judged.on_unnamed_devices ||
                                    (below.file_system >= 0 && DevicesUnnamed(below.file_system)) ||
                                    (below.device >= 0 && DevicesUnnamedBelow(below.device));
        judged.device = judged.device || below.device >= 0;
        judged.may_be_image = judged.may_be_image || (below.file >= 0 && MayBeImage(below.file));
      }
    }
  }

  // -- the record

  void Write() {
    // Units follow what is imitated: sizes and starts in sysfs and the device-mapper tables count
    // sectors of 512 bytes, while a loop's offset and limit count bytes.
    std::ostringstream out;
    out << "mountinfo\n";
    for (const Mount& mount : mounts_) out << mount.line << "\n";
    out << "end\n";
    for (const std::string& node : nodes_) out << node << "\n";
    out << "text /sys/module/overlay/parameters/redirect_dir = N\n";
    out << "text /sys/module/overlay/parameters/metacopy = N\n";
    for (const std::string& space : overlay_spaces_) out << "space " << space << "\n";
    for (const FileSystem& file_system : file_systems_) {
      out << "space " << file_system.Number() << " 4096 " << file_system.size / 4096 << " 1000000\n";
    }
    // In some containers the links by number are not recorded, and those by name in
    // /sys/class/block are all that lead to a device.
    const bool masked = container_ && Chance(0.5);
    for (const Device& device : devices_) {
      if (!masked) out << "link /sys/dev/block/" << device.Number() << " " << device.sysfs << "\n";
      out << "link /sys/class/block/" << device.name << " " << device.sysfs << "\n";
      // A partition has no entry of its own in /sys/block.
      if (device.kind != DeviceKind::Partition) out << "link /sys/block/" << device.name << " " << device.sysfs << "\n";
      out << "text " << device.sysfs << "/dev = " << device.Number() << "\n";
      out << "text " << device.sysfs << "/size = " << device.size / Sector << "\n";
      out << "dir " << device.sysfs << "/slaves\n";
      switch (device.kind) {
        case DeviceKind::Disk:
          break;
        case DeviceKind::Partition:
          out << "text " << device.sysfs << "/partition = " << device.partition << "\n";
          out << "text " << device.sysfs << "/start = " << device.offset / Sector << "\n";
          break;
        case DeviceKind::Linear:
        case DeviceKind::Crypt:
        case DeviceKind::Mirror:
          for (const int below : device.below) {
            const Device& slave = devices_[static_cast<std::size_t>(below)];
            out << "link " << device.sysfs << "/slaves/" << slave.name << " " << slave.sysfs << "\n";
          }
          if (device.kind == DeviceKind::Mirror) break;
          out << "dir " << device.sysfs << "/dm\n";
          // LVM names its maps so; a map made by hand has no such name.
          if (logical_volumes_.contains(static_cast<int>(&device - devices_.data()))) {
            out << "text " << device.sysfs << "/dm/uuid = LVM-" << device.name << "\n";
          }
          if (as_root_) {
            const Device& slave = devices_[static_cast<std::size_t>(device.below[0])];
            // A linear map of 341 MiB that starts at 1 MiB on 8:1 gives "0 698368 linear 8:1
            // 2048".
            out << "dmtable " << device.Number() << " = 0 " << device.size / Sector
                << (device.kind == DeviceKind::Linear ? " linear " : " crypt aes-xts-plain64 :64:logon:cryptsetup:x 0 ")
                << slave.Number() << " " << device.offset / Sector << "\n";
          }
          break;
        case DeviceKind::LoopOverDevice:
        case DeviceKind::LoopOverFile: {
          const bool over_file = device.kind == DeviceKind::LoopOverFile;
          std::string backing =
              "/dev/" + (over_file ? std::string() : devices_[static_cast<std::size_t>(device.below[0])].name);
          std::string file_number = "0:0:0";
          if (over_file) {
            const File& image = files_[static_cast<std::size_t>(device.image)];
            const FileSystem& on = file_systems_[static_cast<std::size_t>(image.file_system)];
            // sysfs may name the decoy, while the file number is that of the image the driver
            // holds. That number goes into root's line alone, so without root nothing recorded
            // shows the difference.
            backing = device.decoy >= 0 ? NameOf(device.decoy) : NameOf(device.image);
            file_number = on.Number() + ":" + std::to_string(image.inode);
          }
          out << "text " << device.sysfs << "/loop/backing_file = " << backing << "\n";
          out << "text " << device.sysfs << "/loop/offset = " << device.offset << "\n";
          out << "text " << device.sysfs << "/loop/sizelimit = " << device.size_limit << "\n";
          if (as_root_) {
            out << "loop " << device.Number() << " file=" << file_number
                << " behind=" << (over_file ? "0:0" : devices_[static_cast<std::size_t>(device.below[0])].Number())
                << " offset=" << device.offset << " limit=" << device.size_limit << "\n";
          }
          break;
        }
      }
    }
    for (const FileSystem& file_system : file_systems_) {
      if (file_system.type == "btrfs") {
        out << "btrfs " << file_system.Number() << " " << file_system.btrfs_id << "\n";
        for (const int member : file_system.devices) {
          const Device& device = devices_[static_cast<std::size_t>(member)];
          out << "link /sys/fs/btrfs/" << file_system.btrfs_id << "/devices/" << device.name << " " << device.sysfs
              << "\n";
        }
      }
      if (file_system.type != "ext4") continue;
      const Device& device = devices_[static_cast<std::size_t>(file_system.devices[0])];
      // The task bears the name of the file system's own device in both cases. With an external
      // journal it is the folder in /proc/fs/jbd2 that names the other device.
      out << "text /sys/fs/ext4/" << device.name << "/journal_task = jbd2/" << device.name << "-8\n";
      if (file_system.journal < 0) {
        out << "dir /proc/fs/jbd2/" << device.name << "-8\n";
        continue;
      }
      const Device& journal = devices_[static_cast<std::size_t>(file_system.journal)];
      out << "dir /proc/fs/jbd2/" << journal.name << "-8\n";
      if (as_root_) {
        // The superblock: its magic, a journal, no journal inode, and the
        // journal's device as the kernel encodes it.
        const unsigned encoded =
            (journal.minor_number & 0xffU) | (journal.major_number << 8U) | ((journal.minor_number & ~0xffU) << 12U);
        // Eight digits and the closing null. The lowest byte is written first: a journal on 8:17
        // is encoded as 0x811 and comes out as 11080000.
        char hex[9];
        std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", encoded & 0xffU, (encoded >> 8U) & 0xffU,
                      (encoded >> 16U) & 0xffU, encoded >> 24U);
        out << "bytes " << device.Number() << " 1024 1024 56=53ef 92=04000000 228=" << hex << "\n";
      }
    }
    machine_.recorded = out.str();
  }

  // The full name a file is shown by first, for a loop's backing file.
  std::string NameOf(int file) const {
    const File& of = files_[static_cast<std::size_t>(file)];
    for (const Mount& mount : mounts_) {
      // A mount of a single folder, such as /bind, is passed over even if it shows the file.
      if (mount.file_system != of.file_system || mount.root != "/") continue;
      return mount.point == "/" ? of.path : mount.point + of.path;
    }
    // Not shown in this namespace: a name that leads nowhere here.
    return "/var/lib/images" + of.path;
  }

  // Added to a disk's index to keep its store apart from the numbers that next_store_ hands out
  // from 1 for tmpfs and slots.
  static constexpr int StoreOfDisk = 1000000;

  // The choices all draw from this in turn, so a draw added or moved changes what the same seed
  // gives from there on.
  std::mt19937_64 random_;
  bool as_root_;
  bool container_ = false;
  std::vector<Device> devices_;
  std::vector<FileSystem> file_systems_;
  std::vector<File> files_;
  std::vector<int> images_;
  std::vector<Mount> mounts_;
  std::vector<std::string> nodes_;
  std::vector<std::string> overlay_spaces_;
  std::map<std::pair<int, std::string>, int> slots_;
  std::vector<std::vector<Below>> rests_on_;
  std::set<int> logical_volumes_;  // the linear maps LVM made, side by side
  int tmp_ = -1;
  int dev_mount_ = 0;
  int next_mount_ = 21;
  int next_store_ = 1;
  unsigned next_dm_ = 0;
  unsigned next_md_ = 0;
  unsigned next_loop_ = 0;
  // Minors under major 0, starting above the 5 that /dev uses.
  unsigned next_anonymous_ = 40;
  ModelMachine machine_;
};

bool Overlapping(const std::vector<Span>& written, const std::vector<Span>& read) {
  // Spans are half open: one that ends at 2 MiB and one that starts there do not overlap.
  return std::ranges::any_of(written, [&](const Span& one) {
    return std::ranges::any_of(read, [&](const Span& other) {
      // A file system's records, written through it, stay whole.
      const bool kept_whole = one.records_of >= 0 && one.records_of == other.records_of;
      // The exception needs the same owner on both sides. A disk's bytes, written by the disk's
      // own name, have none, so writing a disk over a file system's records counts.
      return one.store == other.store && one.start < other.end && other.start < one.end && !kept_whole;
    });
  });
}

}  // namespace

// The two sides are not alike: what writing the destination touches is held against what reading
// the source needs. A source still to be made reads nothing, so nothing changes it.
bool Changes(const ModelMachine::Name& destination, const ModelMachine::Name& source) {
  return Overlapping(destination.written, source.read);
}

// as_root takes part in no draw, so one seed gives the same devices, mounts and names with and
// without root, and only the facts recorded and the flags drawn from them differ.
ModelMachine RandomMachine(std::uint64_t seed, bool as_root) { return Drawing(seed, as_root).Draw(); }
