#include "footing.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "block_devices.h"
#include "file_io.h"
#include "fuse_servers.h"
#include "mount_facts.h"
#include "overlay.h"
#include "system_facts.h"
#include "walk.h"

namespace {

// What kind of file system a file is on, as far as the walk cares.
enum class FileSystemKind { StandsOnNothing, Btrfs, Overlay, Ext, Xfs, Fuse, Other };

// Those <linux/magic.h> does not hold: mqueue's, configfs's and fusectl's.
constexpr std::uint64_t MqueueMagic = 0x19800202;
constexpr std::uint64_t ConfigfsMagic = 0x62656570;
constexpr std::uint64_t FusectlMagic = 0x65735543;

// Kept in memory, made up by the kernel or kept in firmware: nothing below
// them to write. Or kept on another machine (a network file system): nothing
// of this one lies below.
FileSystemKind KindOfMagic(std::uint64_t magic) {
  static constexpr std::array<std::uint64_t, 35> Nothing = {
      TMPFS_MAGIC,         RAMFS_MAGIC,         PROC_SUPER_MAGIC, SYSFS_MAGIC,      DEVPTS_SUPER_MAGIC,
      CGROUP_SUPER_MAGIC,  CGROUP2_SUPER_MAGIC, DEBUGFS_MAGIC,    TRACEFS_MAGIC,    SECURITYFS_MAGIC,
      PIPEFS_MAGIC,        SOCKFS_MAGIC,        MqueueMagic,      HUGETLBFS_MAGIC,  NSFS_MAGIC,
      ANON_INODE_FS_MAGIC, AUTOFS_SUPER_MAGIC,  BINFMTFS_MAGIC,   SELINUX_MAGIC,    SMACK_MAGIC,
      AAFS_MAGIC,          BPF_FS_MAGIC,        PSTOREFS_MAGIC,   EFIVARFS_MAGIC,   ConfigfsMagic,
      FusectlMagic,        NFS_SUPER_MAGIC,     SMB_SUPER_MAGIC,  CIFS_SUPER_MAGIC, SMB2_SUPER_MAGIC,
      V9FS_MAGIC,          CEPH_SUPER_MAGIC,    AFS_SUPER_MAGIC,  AFS_FS_MAGIC,     CODA_SUPER_MAGIC};
  if (std::ranges::find(Nothing, magic) != Nothing.end()) return FileSystemKind::StandsOnNothing;
  if (magic == BTRFS_SUPER_MAGIC) return FileSystemKind::Btrfs;
  if (magic == OVERLAYFS_SUPER_MAGIC) return FileSystemKind::Overlay;
  if (magic == EXT4_SUPER_MAGIC) return FileSystemKind::Ext;
  if (magic == XFS_SUPER_MAGIC) return FileSystemKind::Xfs;
  if (magic == FUSE_SUPER_MAGIC) return FileSystemKind::Fuse;
  return FileSystemKind::Other;
}

FileSystemKind KindOfType(const std::string& type) {
  static constexpr std::array<const char*, 35> Nothing = {
      "tmpfs",    "ramfs",    "proc",        "sysfs",      "devpts",    "cgroup",     "cgroup2",
      "debugfs",  "tracefs",  "securityfs",  "mqueue",     "hugetlbfs", "devtmpfs",   "bpf",
      "nsfs",     "autofs",   "binfmt_misc", "selinuxfs",  "smackfs",   "apparmorfs", "pstore",
      "efivarfs", "configfs", "fusectl",     "rpc_pipefs", "nfsd",      "nfs",        "nfs4",
      "cifs",     "smb3",     "smbfs",       "9p",         "ceph",      "afs",        "coda"};
  if (std::ranges::find(Nothing, type) != Nothing.end()) return FileSystemKind::StandsOnNothing;
  if (type == "btrfs") return FileSystemKind::Btrfs;
  if (type == "overlay") return FileSystemKind::Overlay;
  if (type == "ext2" || type == "ext3" || type == "ext4") return FileSystemKind::Ext;
  if (type == "xfs") return FileSystemKind::Xfs;
  if (type == "fuse" || type == "fuseblk" || type.starts_with("fuse.")) return FileSystemKind::Fuse;
  return FileSystemKind::Other;
}

Location Named(const std::string& name) { return {.descriptor = -1, .name = name}; }

// The bound of what a device or a file system reads where nothing tells which file or device it is.
Bound AnyFileOrDevice() {
  return {.kind = Bound::Kind::AnyExistingFileOrDevice,
          .path_end = {},
          .volume = std::nullopt,
          .folder = {},
          .directly = false,
          .to_be_made = false};
}

// The bound of a file of path (its path in the overlay or the FUSE file
// system, as the layer or the server holds it), below folder on volume.
Bound FileOfPath(const std::string& path, std::optional<std::uint64_t> volume, const std::string& folder,
                 bool directly) {
  return {.kind = Bound::Kind::FileOfPath,
          .path_end = path == "/" ? std::string() : path,
          .volume = volume,
          .folder = folder,
          .directly = directly,
          .to_be_made = false};
}

// How the walk reached a place, and so what it hands on to what lies below:
// all of it or a part, at an extent of it where known.
struct Way {
  bool whole = false;
  Reach reach = Reach::ReadAndWritten;
  std::optional<Extent> extent;
  // The place it was reached from, by its index in the footing.
  std::optional<std::size_t> holder;
};

// How a place is reached through a layer that is itself reached one way;
// nothing where the two exclude each other.
std::optional<Reach> Through(Reach outer, Reach inner) {
  if (outer == Reach::ReadAndWritten) return inner;
  if (inner == Reach::ReadAndWritten || inner == outer) return outer;
  return std::nullopt;
}

Storage FileStorage(const NodeFacts& file) { return Storage{.volume = file.device, .file = file.inode}; }

// Where a part of a storage that lies at inner on it lies on what holds the
// storage at outer: within outer, where inner is known, else anywhere in it.
Extent Within(const std::optional<Extent>& inner, const Extent& outer) {
  if (!inner) return outer;
  // An outer range past what 64 bits count is no range a device has: the
  // part may lie anywhere in it.
  if (outer.start > ~std::uint64_t{0} - outer.length) return outer;
  if (inner->start >= outer.length) return {.start = outer.start + outer.length, .length = 0};
  return {.start = outer.start + inner->start, .length = std::min(inner->length, outer.length - inner->start)};
}

class Walk {
 public:
  explicit Walk(SystemFacts& facts) : facts_(facts) {}

  // What the file that where leads to rests on. new_name: the file is a
  // folder that stands for a file still to be made in it by that name.
  std::vector<Footing> Of(const std::optional<NodeFacts>& file, const Location& where,
                          const std::optional<std::string>& new_name) {
    new_name_ = new_name;
    if (file)
      File(*file, where,
           {.whole = true, .reach = Reach::ReadAndWritten, .extent = std::nullopt, .holder = std::nullopt}, 0);
    return footing_;
  }

 private:
  void Unknown(const Way& way, Bound bound = {}) {
    footing_.push_back({.storage = {},
                        .whole = false,
                        .unknown = std::move(bound),
                        .extent = std::nullopt,
                        .reach = way.reach,
                        .holder = way.holder,
                        .path = std::nullopt,
                        .find_path = {},
                        .image = false,
                        .made_by_the_copy = false,
                        .allotted = false});
  }

  void File(const NodeFacts& file, const Location& where, const Way& way, int depth) {
    if (S_ISBLK(file.mode)) {
      Device(file.rdev, way, depth);
      return;
    }
    const bool top = footing_.empty();
    Footing place{.storage = FileStorage(file),
                  .whole = way.whole,
                  .unknown = std::nullopt,
                  .extent = way.extent,
                  .reach = way.reach,
                  .holder = way.holder,
                  .path = std::nullopt,
                  .find_path = {},
                  .image = false,
                  .made_by_the_copy = false,
                  .allotted = false};
    // Only a whole file can be what an unknown on the other side bounds:
    // its path is found by the name it was found by, where asked.
    if (way.whole && (S_ISREG(file.mode) || S_ISDIR(file.mode))) {
      const std::optional<std::string> leaf = top ? new_name_ : std::nullopt;
      place.find_path = [&facts = facts_, device = file.device, leaf,
                         found_as = where.descriptor >= 0 ? "/proc/self/fd/" + std::to_string(where.descriptor)
                                                          : where.name]() {
        std::optional<std::string> path = PathInFileSystem(facts, Named(found_as), device);
        if (path && leaf) *path = JoinPath(*path, *leaf);
        return path;
      };
      place.made_by_the_copy = leaf.has_value();
    }
    footing_.push_back(place);
    const std::size_t file_at = footing_.size() - 1;
    // A FUSE server that numbers its files itself (libfuse's default) gives
    // two names of one file two numbers: a file with more than one name
    // there may be any such file of its volume.
    if (S_ISREG(file.mode) && file.links > 1 && facts_.FileSystemMagic(where) == FUSE_SUPER_MAGIC) {
      Footing linked = place;
      linked.storage = AnyLinkedFileOn(file.device);
      linked.find_path = {};
      linked.made_by_the_copy = false;
      footing_.push_back(linked);
    }
    // A FIFO's or a device node's bytes are not kept on its file system.
    if (!S_ISREG(file.mode) && !S_ISDIR(file.mode)) return;
    const Way below{.whole = false, .reach = way.reach, .extent = std::nullopt, .holder = file_at};
    if (depth >= FootingDepthLimit) {
      Unknown(below);
      return;
    }
    FileSystemBelow(file, where, below, depth);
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
      Unknown(way);
      return;
    }
    switch (*kind) {
      case FileSystemKind::StandsOnNothing:
        return;
      case FileSystemKind::Btrfs:
        Btrfs(where, mount_of_file, way, depth);
        return;
      case FileSystemKind::Overlay:
        Overlay(file, where, mount_of_file(), way, depth);
        return;
      case FileSystemKind::Ext:
        Device(file.device, way, depth);
        Journal(file.device, way, depth);
        return;
      case FileSystemKind::Xfs:
        Device(file.device, way, depth);
        LogDevices(mount_of_file(), way, depth);
        return;
      case FileSystemKind::Fuse:
        Fuse(file, where, mount_of_file(), way, depth);
        return;
      case FileSystemKind::Other:
        if (major(file.device) != 0) {
          Device(file.device, way, depth);
        } else if (const std::optional<MountFacts>& mount = mount_of_file(); !mount) {
          Unknown(way);
        } else if (!MountSource(*mount, way, depth)) {
          // Its source names no device here (a ZFS dataset, "tank/home"): it
          // may keep its bytes on any device.
          Unknown(way, Bound{.kind = Bound::Kind::DeviceOrImage,
                             .path_end = {},
                             .volume = std::nullopt,
                             .folder = {},
                             .directly = false,
                             .to_be_made = false});
        }
        return;
    }
  }

  // xfs's log and realtime devices, where they are devices of their own.
  void LogDevices(const std::optional<MountFacts>& mount, const Way& way, int depth) {
    if (!mount) {
      Unknown(way);
      return;
    }
    for (const char* key : {"logdev", "rtdev"}) {
      for (const std::string& name : OptionValues(mount->options, key)) DeviceByName(name, way, depth);
    }
  }

  // A file system that names an image or a device as its source by its full
  // name, resolved again now; a folder or a word names no storage. A source
  // that is no full name (a word such as "squashfuse", or an image's name as
  // a server was given it) names a file only in the folder its server
  // started in, never in the command's: the server's open files tell which.
  // False where the source names no file or device.
  bool MountSource(const MountFacts& mount, const Way& way, int depth) {
    if (!mount.source.starts_with('/')) return false;
    const std::optional<NodeFacts> source = facts_.Node(Named(mount.source));
    if (source && S_ISREG(source->mode)) {
      File(*source, Named(mount.source), way, depth + 1);
      return true;
    }
    if (source && S_ISBLK(source->mode)) {
      Device(source->rdev, way, depth);
      return true;
    }
    return false;
  }

  void DeviceByName(const std::string& name, const Way& way, int depth) {
    const std::optional<NodeFacts> node = facts_.Node(Named(name));
    if (!node || !S_ISBLK(node->mode)) {
      Unknown(way);
      return;
    }
    Device(node->rdev, way, depth);
  }

  // Every device of a btrfs file system counts, whichever one it was
  // mounted from; the file system itself tells which it is, or, for a file
  // known only by its identity (a loop device's image), the device its
  // mount names.
  template <typename MountOfFile>
  void Btrfs(const Location& where, const MountOfFile& mount_of_file, const Way& way, int depth) {
    std::vector<dev_t> devices = BtrfsDevicesOf(facts_, where);
    if (devices.empty() && where.descriptor < 0 && where.name.empty()) {
      const std::optional<MountFacts>& mount = mount_of_file();
      const std::optional<NodeFacts> source =
          mount && mount->source.starts_with('/') ? facts_.Node(Named(mount->source)) : std::nullopt;
      if (source && S_ISBLK(source->mode)) devices = BtrfsDevicesWith(facts_, source->rdev);
    }
    if (devices.empty()) Unknown(way);
    for (const dev_t member : devices) Device(member, way, depth);
  }

  // An ext3 or ext4 journal on a device of its own is written with the file
  // system.
  void Journal(dev_t device, const Way& way, int depth) {
    const JournalPlace journal = ExternalJournalOf(facts_, device);
    if (!journal.known) {
      Unknown(way);
      return;
    }
    if (journal.device) Device(*journal.device, way, depth);
  }

  // A file seen through an overlay rests on the layer files that the
  // overlay shows it from, where each layer's name is shown to lead to the
  // folder the overlay uses (see overlay.h); where a layer's is not, on an
  // unknown file of its path in that layer.
  void Overlay(const NodeFacts& file, const Location& where, const std::optional<MountFacts>& mount, const Way& way,
               int depth) {
    const std::optional<std::string> full = facts_.FullName(where);
    if (!full || !mount) {
      Unknown(way);
      return;
    }
    const std::optional<std::string> path = PathBelowMount(*full, *mount);
    if (!path) {
      Unknown(way);
      return;
    }
    // Only the top file may stand for a file still to be made in it.
    const std::optional<std::string> leaf = footing_.size() == 1 ? new_name_ : std::nullopt;
    for (const LayerPlace& layer : ShowOverlayFile(facts_, file, *mount, *path, leaf)) {
      const std::optional<Reach> reach = Through(way.reach, layer.reach);
      if (!reach) continue;
      const Way through{.whole = true, .reach = *reach, .extent = std::nullopt, .holder = way.holder};
      if (layer.reach == Reach::CopyUp) {
        CopyUp(layer.name, through, *layer.unknown, depth);
      } else if (layer.unknown) {
        Unknown(through, *layer.unknown);
      } else {
        LayerFile(layer.name, through, layer.path, leaf, depth);
      }
    }
  }

  // A layer's file, with its path in its file system where the overlay says
  // which file it stands for; where that is a file still to be made, the
  // layer's folder stands for it, as the top one does.
  void LayerFile(const std::string& name, const Way& way, const std::optional<std::string>& path,
                 const std::optional<std::string>& leaf, int depth) {
    const std::optional<NodeFacts> file = facts_.Node(Named(name));
    if (!file) {
      Unknown(way);
      return;
    }
    const std::size_t at = footing_.size();
    File(*file, Named(name), way, depth + 1);
    if (!path || at >= footing_.size() || footing_[at].storage.is_device) return;
    footing_[at].path = *path;
    if (leaf && way.reach == Reach::ReadAndWritten) footing_[at].made_by_the_copy = true;
  }

  // The file a copy-up would make in folder, which is not there to be
  // walked: bounded to its path, and made within the folder, on what holds
  // the folder.
  void CopyUp(const std::string& folder, const Way& way, const Bound& bound, int depth) {
    Unknown(way, bound);
    const Way made_in{.whole = false, .reach = way.reach, .extent = std::nullopt, .holder = footing_.size() - 1};
    if (const std::optional<NodeFacts> node = facts_.Node(Named(folder))) {
      File(*node, Named(folder), made_in, depth + 1);
    } else {
      Unknown(made_in);
    }
  }

  // A FUSE file system rests on what its server reads: the image its mount
  // names, and what the server holds open (its files whole, and in its
  // folders, a file of this one's path), or a folder it names files in
  // from. A server that holds nothing of this machine's (a network one)
  // stands on nothing here; one that cannot be looked at may read anything.
  void Fuse(const NodeFacts& file, const Location& where, const std::optional<MountFacts>& mount, const Way& way,
            int depth) {
    if (mount) MountSource(*mount, way, depth);
    const std::optional<std::string> full = facts_.FullName(where);
    const std::optional<std::string> path = full && mount ? PathBelowMount(*full, *mount) : std::nullopt;
    const unsigned connection = ConnectionOf(file.device);
    bool served = false;
    for (const FuseServer& server : facts_.FuseServers()) {
      if (server.connection && *server.connection != connection) continue;
      served = true;
      ServerFiles(server, path, way, depth);
    }
    // No server to be seen (one of another PID namespace, or every process
    // hidden, as in a chroot): it may read any file or device, though none
    // still to be made.
    if (!served) Unknown(way, AnyFileOrDevice());
  }

  void ServerFiles(const FuseServer& server, const std::optional<std::string>& path, const Way& way, int depth) {
    const std::vector<std::string> descriptors = facts_.Entries(server.folder + "/fd");
    // A server that has ended since serves nothing; one whose descriptors
    // cannot be read may read any file or device, though none still to be made.
    if (descriptors.empty()) {
      if (facts_.Exists(server.folder)) Unknown(way, AnyFileOrDevice());
      return;
    }
    bool holds_a_device = false;
    std::vector<std::string> folders;
    for (const std::string& descriptor : descriptors) {
      const std::string name = server.folder + "/fd/" + descriptor;
      const std::optional<NodeFacts> node = facts_.Node(Named(name));
      if (!node) continue;
      if (S_ISREG(node->mode)) File(*node, Named(name), way, depth + 1);
      if (S_ISBLK(node->mode)) Device(node->rdev, way, depth);
      if (S_ISDIR(node->mode)) folders.push_back(name);
      holds_a_device = holds_a_device || S_ISBLK(node->mode);
    }
    // Its working folder, where it names files from; "/" names none a name
    // would not. A folder it holds open that is its working folder is that.
    const std::string working = server.folder + "/cwd";
    const std::optional<NodeFacts> working_node = facts_.Node(Named(working));
    const auto is_working = [&](const NodeFacts& folder) {
      return working_node && folder.device == working_node->device && folder.inode == working_node->inode;
    };
    if (facts_.FullName(Named(working)).value_or("/") != "/") folders.push_back(working);
    for (const std::string& folder : folders) {
      const std::optional<NodeFacts> node = folder == working ? working_node : facts_.Node(Named(folder));
      if (!node || !path) {
        Unknown(way);
        continue;
      }
      // A folder whose path cannot be told (one of the server's own mount
      // namespace, as lxcfs holds its cgroup folders) holds the file anywhere
      // on its volume. From its working folder a server names a file by the
      // path there alone.
      const std::optional<std::string> folder_path = PathInFileSystem(facts_, Named(folder), node->device);
      Unknown({.whole = true, .reach = way.reach, .extent = std::nullopt, .holder = way.holder},
              FileOfPath(*path, node->device, folder_path.value_or(""), is_working(*node) && folder_path.has_value()));
    }
    // A server that serves no device and holds no folder to name files from
    // may still name what it serves by path from the root folder (rclone's
    // local mounts, libfuse's passthrough example): a file of the same path
    // anywhere, though no other.
    if (folders.empty() && !holds_a_device) {
      if (!path) {
        Unknown(way);
        return;
      }
      Unknown({.whole = true, .reach = way.reach, .extent = std::nullopt, .holder = way.holder},
              FileOfPath(*path, std::nullopt, {}, false));
    }
  }

  void Device(dev_t device, const Way& way, int depth) {
    footing_.push_back({.storage = Storage{.is_device = true, .volume = device},
                        .whole = way.whole,
                        .unknown = std::nullopt,
                        .extent = way.extent,
                        .reach = way.reach,
                        .holder = way.holder,
                        .path = std::nullopt,
                        .find_path = {},
                        .image = false,
                        .made_by_the_copy = false,
                        .allotted = false});
    const std::size_t here = footing_.size() - 1;
    // An anonymous device (tmpfs, proc, the number a btrfs file reports) has
    // no layers of its own.
    if (major(device) == 0) return;
    // What lies below is the same however the device was reached, at one
    // extent of it: the places below hold the first way's files, which
    // only ever makes two places meet where another way would keep them apart.
    const auto key = std::make_tuple(device, way.whole, way.reach, way.extent ? way.extent->start : ~std::uint64_t{0},
                                     way.extent ? way.extent->length : 0);
    if (!walked_.insert(key).second) return;
    const std::optional<std::string> found = SysfsDirectory(facts_, device);
    if (!found) {
      // Without sysfs's devices (a chroot or a container that has none, or
      // masks them all) nothing can be told of what lies below a device, so
      // it may be anything.
      if (facts_.Entries("/sys/dev/block").empty()) Unknown(way);
      return;
    }
    // Whatever lies deeper is not known, so it is taken to be anything.
    if (depth >= FootingDepthLimit) {
      Unknown(way);
      return;
    }
    Way from_here = way;
    from_here.holder = here;
    BehindLoop(*found, device, from_here, depth + 1);
    Partition(*found, from_here, depth + 1);
    // Only a device made of others can be a device-mapper map.
    const std::vector<std::string> members = facts_.Entries(*found + "/slaves");
    if (!members.empty() && facts_.Exists(*found + "/dm") && Mapped(device, from_here, depth)) return;
    Members(*found, members, from_here, depth + 1);
  }

  // A partition lies on its disk, the folder above its own, at its extent.
  void Partition(const std::string& sysfs, const Way& way, int depth) {
    if (!facts_.Exists(sysfs + "/partition")) return;
    const std::optional<dev_t> disk = ParseDevice(ReadLine(facts_, sysfs + "/../dev"));
    const std::optional<Extent> extent = PartitionExtent(facts_, sysfs);
    if (!disk || !extent) {
      Unknown(way);
      return;
    }
    Device(*disk, {.whole = false, .reach = way.reach, .extent = Within(way.extent, *extent), .holder = way.holder},
           depth);
  }

  // A device made of others (an md array, a device-mapper map whose table
  // cannot be read) lies anywhere on each of them. LVM keeps each logical
  // volume on extents of its own, as its maps' identities ("LVM-...") tell
  // anyone who can read sysfs.
  void Members(const std::string& sysfs, const std::vector<std::string>& members, const Way& way, int depth) {
    const Way below{.whole = false, .reach = way.reach, .extent = std::nullopt, .holder = way.holder};
    const bool logical_volume = ReadLine(facts_, sysfs + "/dm/uuid").starts_with("LVM-");
    for (const std::string& member : members) {
      if (const std::optional<dev_t> lower =
              ParseDevice(ReadLine(facts_, std::string(sysfs).append("/slaves/").append(member).append("/dev")))) {
        const std::size_t at = footing_.size();
        Device(*lower, below, depth);
        footing_.at(at).allotted = logical_volume;
      } else {
        Unknown(way);
      }
    }
  }

  // A device-mapper map whose table tells, of every target, where it lies:
  // each target that the way's extent reaches, at the range it lies at.
  // False where the table cannot be asked or does not tell.
  bool Mapped(dev_t device, const Way& way, int depth) {
    const std::optional<std::string> table = facts_.DeviceMapperTable(device);
    const std::optional<std::vector<MappedTarget>> targets = table ? DeviceMapperTargets(*table) : std::nullopt;
    if (!targets || targets->empty() ||
        std::ranges::any_of(*targets, [](const MappedTarget& target) { return !target.device; })) {
      return false;
    }
    for (const MappedTarget& target : *targets) {
      // What of the way's extent lies within the target, from the target's start.
      std::optional<Extent> inner;
      if (!way.whole && way.extent) {
        const auto end_of = [](const Extent& extent) {
          return extent.start + std::min(extent.length, ~std::uint64_t{0} - extent.start);
        };
        const std::uint64_t from = std::max(way.extent->start, target.start);
        const std::uint64_t to =
            std::min(end_of(*way.extent), end_of({.start = target.start, .length = target.length}));
        if (from >= to) continue;
        inner = Extent{.start = from - target.start, .length = to - from};
      }
      Device(*target.device,
             {.whole = false,
              .reach = way.reach,
              .extent = Within(inner, {.start = target.offset, .length = target.length}),
              .holder = way.holder},
             depth + 1);
    }
    return true;
  }

  // What a loop device reads and writes: the range of its backing file that
  // it shows, as its driver holds it, which holds whatever the name now
  // leads to (a longer name than sysfs can give, a file since deleted or
  // renamed, a device node since removed). Without the driver (an ordinary
  // user cannot ask it) the loop may read any file or device: a name is no
  // identity, and sysfs's may be one of another mount namespace, or lead
  // here to another file than the one it names there.
  void BehindLoop(const std::string& sysfs, dev_t device, const Way& way, int depth) {
    if (!facts_.Exists(sysfs + "/loop")) return;
    const std::optional<LoopBacking> held = facts_.LoopDriver(device);
    if (!held) {
      Unknown(way, AnyFileOrDevice());
      return;
    }
    const std::string name = LoopBackingName(facts_, sysfs);
    const std::optional<NodeFacts> named = name.empty() ? std::nullopt : facts_.Node(Named(name));
    const bool named_is_held = named && named->device == held->file_device && named->inode == held->file_inode;
    // The range it shows; to the end of the file where no limit is set.
    std::optional<std::uint64_t> capacity;
    if (held->size_limit != 0) {
      capacity = held->size_limit;
    } else if (named_is_held && held->device_behind == 0) {
      const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(named->size, 0));
      capacity = size > held->offset ? size - held->offset : 0;
    }
    const Way range{
        .whole = false,
        .reach = way.reach,
        .extent = Within(way.whole ? std::nullopt : way.extent,
                         {.start = held->offset,
                          .length = capacity.value_or(std::numeric_limits<std::uint64_t>::max() - held->offset)}),
        .holder = way.holder};
    if (held->device_behind != 0) {
      Device(held->device_behind, range, depth);
    } else if (named_is_held) {
      File(*named, Named(name), range, depth);
    } else {
      const NodeFacts file{
          .mode = S_IFREG, .device = held->file_device, .inode = held->file_inode, .rdev = 0, .size = 0};
      File(file, Named(""), range, depth);
    }
  }

  SystemFacts& facts_;
  std::optional<std::string> new_name_;
  std::vector<Footing> footing_;
  std::set<std::tuple<dev_t, bool, Reach, std::uint64_t, std::uint64_t>> walked_;
};

}  // namespace

std::vector<Footing> WalkName(SystemFacts& facts, const std::string& name) {
  return Walk(facts).Of(facts.Node(Named(name)), Named(name), std::nullopt);
}

std::vector<Footing> WalkNewFile(SystemFacts& facts, const std::string& made) {
  const std::size_t slash = made.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : made.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? made : made.substr(slash + 1);
  return Walk(facts).Of(facts.Node(Named(folder)), Named(folder), leaf);
}

std::vector<Footing> WalkOpenFile(SystemFacts& facts, int descriptor) {
  const Location where{.descriptor = descriptor, .name = {}};
  return Walk(facts).Of(facts.Node(where), where, std::nullopt);
}

std::vector<Footing> FootingOfName(const std::string& name) { return WalkName(NativeSystemFacts(), name); }

std::vector<Footing> FootingOfNewFile(const std::string& name) {
  return WalkNewFile(NativeSystemFacts(), NameToCreate(name));
}

std::vector<Footing> FootingOfStandardOutput() { return FootingOfOpenFile(STDOUT_FILENO); }

std::vector<Footing> FootingOfStandardError() { return FootingOfOpenFile(STDERR_FILENO); }

std::vector<Footing> FootingOfOpenFile(NativeHandle file) { return WalkOpenFile(NativeSystemFacts(), file); }

void MarkImages(std::vector<Footing>& footing) { MarkImagesOf(NativeSystemFacts(), footing); }
