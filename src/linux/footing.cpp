#include "footing.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "block_devices.h"
#include "file_io.h"
#include "mount_facts.h"
#include "system_facts.h"
#include "walk.h"

namespace {

// How the walk reached a place, and so what it hands on to what lies below.
struct Way {
  bool whole = false;
  Reach reach = Reach::ReadAndWritten;
  std::optional<Extent> extent;
};

Way Whole(Reach reach) { return {.whole = true, .reach = reach, .extent = std::nullopt}; }

Way Part(Reach reach) { return {.whole = false, .reach = reach, .extent = std::nullopt}; }

Location Named(const std::string& name) { return {.descriptor = -1, .name = name}; }

// What kind of file system a file is on, as far as the walk cares.
enum class FileSystemKind { StandsOnNothing, Btrfs, Overlay, Ext, Xfs, Other };

Storage FileStorage(dev_t device, std::uint64_t inode) { return Storage{.volume = device, .file = inode}; }

// mqueue's, which <linux/magic.h> does not hold.
constexpr std::uint64_t MqueueMagic = 0x19800202;

// Kept in memory or made up by the kernel: nothing below them to write.
FileSystemKind KindOfMagic(std::uint64_t magic) {
  static constexpr std::array<std::uint64_t, 14> InMemory = {
      TMPFS_MAGIC,        RAMFS_MAGIC,         PROC_SUPER_MAGIC, SYSFS_MAGIC,    DEVPTS_SUPER_MAGIC,
      CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC,    TRACEFS_MAGIC,  SECURITYFS_MAGIC,
      PIPEFS_MAGIC,       SOCKFS_MAGIC,        MqueueMagic,      HUGETLBFS_MAGIC};
  if (std::ranges::find(InMemory, magic) != InMemory.end()) return FileSystemKind::StandsOnNothing;
  if (magic == BTRFS_SUPER_MAGIC) return FileSystemKind::Btrfs;
  if (magic == OVERLAYFS_SUPER_MAGIC) return FileSystemKind::Overlay;
  if (magic == EXT4_SUPER_MAGIC) return FileSystemKind::Ext;
  if (magic == XFS_SUPER_MAGIC) return FileSystemKind::Xfs;
  return FileSystemKind::Other;
}

FileSystemKind KindOfType(const std::string& type) {
  static constexpr std::array<const char*, 14> InMemory = {"tmpfs",  "ramfs",     "proc",     "sysfs",   "devpts",
                                                           "cgroup", "cgroup2",   "debugfs",  "tracefs", "securityfs",
                                                           "mqueue", "hugetlbfs", "devtmpfs", "bpf"};
  if (std::ranges::find(InMemory, type) != InMemory.end()) return FileSystemKind::StandsOnNothing;
  if (type == "btrfs") return FileSystemKind::Btrfs;
  if (type == "overlay") return FileSystemKind::Overlay;
  if (type == "ext2" || type == "ext3" || type == "ext4") return FileSystemKind::Ext;
  if (type == "xfs") return FileSystemKind::Xfs;
  return FileSystemKind::Other;
}

// How a place is reached through a layer that is itself reached one way;
// nothing where the two exclude each other.
std::optional<Reach> Through(Reach outer, Reach inner) {
  if (outer == Reach::ReadAndWritten) return inner;
  if (inner == Reach::ReadAndWritten || inner == outer) return outer;
  return std::nullopt;
}

std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

class Walk {
 public:
  explicit Walk(SystemFacts& facts) : facts_(facts) {}

  std::vector<Footing> Of(const std::optional<NodeFacts>& file, const Location& where) {
    if (file) File(*file, where, Whole(Reach::ReadAndWritten), 0);
    return footing_;
  }

 private:
  void Unknown() {
    footing_.push_back(
        {.storage = {}, .whole = false, .unknown = true, .extent = std::nullopt, .reach = Reach::ReadAndWritten});
  }

  void File(const NodeFacts& file, const Location& where, const Way& way, int depth) {
    if (S_ISBLK(file.mode)) {
      Device(file.rdev, way, depth);
      return;
    }
    footing_.push_back({.storage = FileStorage(file.device, file.inode),
                        .whole = way.whole,
                        .unknown = false,
                        .extent = std::nullopt,
                        .reach = way.reach});
    // A FIFO's or a device node's bytes are not kept on its file system.
    if (!S_ISREG(file.mode) && !S_ISDIR(file.mode)) return;
    if (depth >= FootingDepthLimit) {
      Unknown();
      return;
    }
    FileSystemBelow(file, where, Part(way.reach), depth);
  }

  // What the file system that file is on keeps its bytes on.
  void FileSystemBelow(const NodeFacts& file, const Location& where, const Way& way, int depth) {
    // The mount is asked for only where the kind of file system needs it.
    std::optional<MountFacts> asked;
    bool mount_asked = false;
    const auto mount_of_file = [&]() -> const std::optional<MountFacts>& {
      if (!mount_asked) asked = facts_.Mount(where, file.device);
      mount_asked = true;
      return asked;
    };
    std::optional<FileSystemKind> kind;
    if (const std::optional<std::uint64_t> magic = facts_.FileSystemMagic(where)) {
      kind = KindOfMagic(*magic);
    } else if (const std::optional<MountFacts>& mount = mount_of_file()) {
      kind = KindOfType(mount->type);
    }
    if (!kind) {
      Unknown();
      return;
    }
    switch (*kind) {
      case FileSystemKind::StandsOnNothing:
        return;
      case FileSystemKind::Btrfs:
        Btrfs(where, way, depth);
        return;
      case FileSystemKind::Overlay:
        Overlay(where, mount_of_file(), way, depth);
        return;
      case FileSystemKind::Ext:
        Device(file.device, way, depth);
        Journal(file.device, way, depth);
        return;
      case FileSystemKind::Xfs:
        Device(file.device, way, depth);
        LogDevices(mount_of_file(), way, depth);
        return;
      case FileSystemKind::Other:
        if (major(file.device) != 0) {
          Device(file.device, way, depth);
        } else if (const std::optional<MountFacts>& mount = mount_of_file()) {
          MountSource(*mount, way, depth);
        } else {
          Unknown();
        }
        return;
    }
  }

  // xfs's log and realtime devices, where they are devices of their own.
  void LogDevices(const std::optional<MountFacts>& mount, const Way& way, int depth) {
    if (!mount) {
      Unknown();
      return;
    }
    for (const char* key : {"logdev", "rtdev"}) {
      for (const std::string& name : OptionValues(mount->options, key)) DeviceByName(name, way, depth);
    }
  }

  // A file system that names a file or a device as its source (a FUSE
  // server its image, as it was given, relative to where it started, which
  // is most likely where the user is); a word such as "none" is no file.
  void MountSource(const MountFacts& mount, const Way& way, int depth) {
    if (!mount.source.starts_with('/') && !mount.type.starts_with("fuse")) return;
    const std::optional<NodeFacts> source = facts_.Node(Named(mount.source));
    if (!source) return;
    if (S_ISREG(source->mode)) File(*source, Named(mount.source), way, depth + 1);
    if (S_ISBLK(source->mode)) Device(source->rdev, way, depth);
  }

  void DeviceByName(const std::string& name, const Way& way, int depth) {
    const std::optional<NodeFacts> node = facts_.Node(Named(name));
    if (!node || !S_ISBLK(node->mode)) {
      Unknown();
      return;
    }
    Device(node->rdev, way, depth);
  }

  // Every device of a btrfs file system counts, whichever one it was
  // mounted from; the file system itself tells which it is.
  void Btrfs(const Location& where, const Way& way, int depth) {
    const std::vector<dev_t> devices = BtrfsDevicesOf(facts_, where);
    if (devices.empty()) Unknown();
    for (const dev_t member : devices) Device(member, way, depth);
  }

  // An ext3 or ext4 journal on a device of its own is written with the file
  // system.
  void Journal(dev_t device, const Way& way, int depth) {
    const JournalPlace journal = ExternalJournalOf(facts_, device);
    if (!journal.known) {
      Unknown();
      return;
    }
    if (journal.device) Device(*journal.device, way, depth);
  }

  // A file seen through an overlay rests on its layers' file of the same
  // path: the upper one where there is one (and the lower one that holds
  // its data, where only its metadata was copied up), else the lower one it
  // shows, which a write never reaches: it first copies the file up into
  // the upper layer's folder.
  void Overlay(const Location& where, const std::optional<MountFacts>& mount, const Way& way, int depth) {
    const std::optional<std::string> full = facts_.FullName(where);
    if (!full || !mount || !full->starts_with(mount->point)) {
      Unknown();
      return;
    }
    const OverlayLayers layers = LayersOf(mount->options);
    const std::string upper = layers.upper.value_or("");
    std::string path = mount->root == "/" ? std::string() : mount->root;
    path += full->substr(mount->point == "/" ? 0 : mount->point.size());
    // The upper layer records where a folder was renamed, and where only a
    // file's metadata was copied up: the lower path is then the recorded one.
    std::string lower_path;
    std::string upper_found;  // the longest part of path in the upper layer
    bool in_upper = !upper.empty();
    bool data_below = false;
    std::size_t at = 0;
    while (at < path.size() && in_upper) {
      const std::size_t end = std::min(path.find('/', at + 1), path.size());
      const std::string part = path.substr(at, end - at);
      at = end;
      if (part == "/") continue;
      lower_path += part;
      const std::string upper_name = std::string(upper).append(upper_found).append(part);
      if (!facts_.Node(Named(upper_name))) {
        in_upper = false;
        break;
      }
      upper_found += part;
      if (const std::optional<std::string> redirect = OverlayAttribute(upper_name, "redirect")) {
        lower_path = redirect->starts_with('/') ? *redirect : Parent(lower_path) + "/" + *redirect;
      }
      data_below = end == path.size() && OverlayAttribute(upper_name, "metacopy").has_value();
    }
    lower_path += path.substr(at);
    const Way same = Whole(way.reach);
    if (in_upper) LayerFile(upper + path, same, depth);
    if (in_upper && !data_below) return;
    const std::optional<Reach> read = Through(way.reach, Reach::OnlyRead);
    bool shown = false;
    for (const std::string& lower : layers.lower) {
      if (!facts_.Node(Named(lower + lower_path))) continue;
      shown = true;
      if (read) LayerFile(lower + lower_path, Whole(*read), depth);
      break;
    }
    if (!shown && !in_upper) Unknown();
    if (in_upper || upper.empty()) return;
    if (const std::optional<Reach> written = Through(way.reach, Reach::CopyUpFolder)) {
      LayerFile(upper + (upper_found.empty() ? "/" : upper_found), Whole(*written), depth);
    }
  }

  void LayerFile(const std::string& name, const Way& way, int depth) {
    const std::optional<NodeFacts> file = facts_.Node(Named(name));
    if (!file) {
      Unknown();
      return;
    }
    File(*file, Named(name), way, depth + 1);
  }

  void Device(dev_t device, const Way& way, int depth) {
    footing_.push_back({.storage = Storage{.is_device = true, .volume = device},
                        .whole = way.whole,
                        .unknown = false,
                        .extent = way.extent,
                        .reach = way.reach});
    // An anonymous device (tmpfs, proc, the number a btrfs file reports) has
    // no layers of its own.
    if (major(device) == 0) return;
    // What lies below is the same however the device was reached.
    if (!walked_.emplace(device, way.whole, way.reach).second) return;
    const std::string sysfs = SysfsDirectory(device);
    if (!facts_.Exists(sysfs)) {
      // Without sysfs (a chroot or a container that has none) nothing can be
      // told of what lies below a device, so it may be anything.
      if (!facts_.Exists("/sys/dev/block")) Unknown();
      return;
    }
    // Whatever lies deeper is not known, so it is taken to be anything.
    if (depth >= FootingDepthLimit) {
      Unknown();
      return;
    }
    BehindLoop(sysfs, device, way, depth + 1);
    const Way below = Part(way.reach);
    // The disk of a partition is the folder above it.
    if (facts_.Exists(sysfs + "/partition")) {
      if (const std::optional<dev_t> disk = ParseDevice(ReadLine(facts_, sysfs + "/../dev"))) {
        Device(*disk, {.whole = false, .reach = way.reach, .extent = PartitionExtent(facts_, sysfs)}, depth + 1);
      }
    }
    for (const std::string& member : facts_.Entries(sysfs + "/slaves")) {
      if (const std::optional<dev_t> lower =
              ParseDevice(ReadLine(facts_, std::string(sysfs).append("/slaves/").append(member).append("/dev")))) {
        Device(*lower, below, depth + 1);
      }
    }
  }

  // What a loop device reads and writes: as its driver holds it, which
  // holds whatever the name now leads to (a longer name than sysfs can
  // give, a file since deleted or renamed, a device node since removed).
  void BehindLoop(const std::string& sysfs, dev_t device, const Way& way, int depth) {
    if (!facts_.Exists(sysfs + "/loop")) return;
    const std::string name = ReadLine(facts_, sysfs + "/loop/backing_file");
    const std::optional<LoopBacking> held = facts_.LoopDriver(device);
    const Way same{.whole = way.whole, .reach = way.reach, .extent = std::nullopt};
    if (held && held->device_behind != 0) {
      Device(held->device_behind, same, depth);
      return;
    }
    const std::optional<NodeFacts> named = name.empty() ? std::nullopt : facts_.Node(Named(name));
    if (named && (!held || (named->device == held->file_device && named->inode == held->file_inode))) {
      File(*named, Named(name), same, depth);
      return;
    }
    if (!held) {
      Unknown();
      return;
    }
    const NodeFacts file{.mode = S_IFREG, .device = held->file_device, .inode = held->file_inode, .rdev = 0};
    File(file, Named(""), same, depth);
  }

  // An overlay's own attribute of a file in its upper layer, as the overlay
  // writes it, in the trusted or (mounted with userxattr) the user space.
  std::optional<std::string> OverlayAttribute(const std::string& name, const char* attribute) {
    for (const std::string space : {"trusted.overlay.", "user.overlay."}) {
      if (std::optional<std::string> value = facts_.Attribute(name, space + attribute)) return value;
    }
    return std::nullopt;
  }

  SystemFacts& facts_;
  std::vector<Footing> footing_;
  std::set<std::tuple<dev_t, bool, Reach>> walked_;
};

}  // namespace

std::vector<Footing> WalkName(SystemFacts& facts, const std::string& name) {
  return Walk(facts).Of(facts.Node(Named(name)), Named(name));
}

std::vector<Footing> WalkNewFile(SystemFacts& facts, const std::string& made) {
  const std::size_t slash = made.find_last_of('/');
  if (slash == std::string::npos) return WalkName(facts, ".");
  return WalkName(facts, slash == 0 ? "/" : made.substr(0, slash));
}

std::vector<Footing> WalkOpenFile(SystemFacts& facts, int descriptor) {
  const Location where{.descriptor = descriptor, .name = {}};
  return Walk(facts).Of(facts.Node(where), where);
}

std::vector<Footing> FootingOfName(const std::string& name) { return WalkName(NativeSystemFacts(), name); }

std::vector<Footing> FootingOfNewFile(const std::string& name) {
  return WalkNewFile(NativeSystemFacts(), NameToCreate(name));
}

std::vector<Footing> FootingOfStandardOutput() { return FootingOfOpenFile(STDOUT_FILENO); }

std::vector<Footing> FootingOfStandardError() { return FootingOfOpenFile(STDERR_FILENO); }

std::vector<Footing> FootingOfOpenFile(NativeHandle file) { return WalkOpenFile(NativeSystemFacts(), file); }
