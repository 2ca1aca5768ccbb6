/*
 * Answers the questions of SystemFacts from the running Linux system, by system calls, ioctls and
 * the text files the kernel offers. A Location is asked by its descriptor where that is not
 * negative, else by its name. Mount and FullName share the search for another process whose mount
 * table knows an open file's mount, since that file may come from another mount namespace. The
 * mount table, the FUSE servers and the loop images are looked up at first need and kept in the
 * one object that NativeSystemFacts returns, so later changes to them go unseen.
 */
#include <dirent.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <linux/dm-ioctl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "block_devices.h"
#include "file_io.h"
#include "fuse_servers.h"
#include "native_file.h"
#include "open_descriptors.h"
#include "process_root.h"
#include "statmount.h"
#include "system_facts.h"

namespace {

// The name a location is asked by: its descriptor's, or its own.
std::string NameOf(const Location& where) {
  // The link under /proc/self/fd leads to the open file, so calls that take only a name work for a
  // descriptor too. With neither descriptor nor name the result is empty, which FullName checks
  // for.
  return where.descriptor >= 0 ? "/proc/self/fd/" + std::to_string(where.descriptor) : where.name;
}

// statx of where with mask; none where it cannot be asked.
std::optional<struct statx> Statx(const Location& where, unsigned mask) {
  struct statx facts = {};
  const bool by_descriptor = where.descriptor >= 0;
  if (!by_descriptor && where.name.empty()) return std::nullopt;
  // With AT_EMPTY_PATH the empty path means the descriptor itself. For a name the flags are 0, so
  // a link at its end is followed. Success does not mean that all of mask was answered: stx_mask
  // in the result tells which parts were.
  const int asked = RetryInterrupted([&] {
    return ::statx(by_descriptor ? where.descriptor : AT_FDCWD, by_descriptor ? "" : where.name.c_str(),
                   by_descriptor ? AT_EMPTY_PATH : 0, mask, &facts);
  });
  if (asked != 0) return std::nullopt;
  return facts;
}

std::optional<struct statfs> Statfs(const Location& where) {
  struct statfs facts = {};
  if (where.descriptor >= 0) {
    if (RetryInterrupted([&] { return ::fstatfs(where.descriptor, &facts); }) != 0) return std::nullopt;
  } else if (where.name.empty() || RetryInterrupted([&] { return ::statfs(where.name.c_str(), &facts); }) != 0) {
    return std::nullopt;
  }
  return facts;
}

// The device's node, opened read-only so that opening it changes nothing;
// found by its number, whatever names it has under /dev. Not valid where
// there is none or it may not be opened.
NativeFile OpenDeviceNode(SystemFacts& facts, dev_t device) {
  // Device 8:1 gives "/dev/block/8:1".
  const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::vector<std::string> nodes = {"/dev/block/" + number};
  // The kernel's own name for it, where no device manager made /dev/block.
  const std::optional<std::string> sysfs = SysfsDirectory(facts, device);
  const std::string uevent = sysfs ? facts.ReadText(*sysfs + "/uevent").value_or("") : "";
  const std::string devname = "DEVNAME=";
  if (const std::size_t at = uevent.find(devname); at != std::string::npos) {
    // A uevent line "DEVNAME=sda1" gives "/dev/sda1". Where no newline follows, the length comes
    // out larger than what is left, and substr stops at the end of the text.
    const std::size_t start = at + devname.size();
    nodes.push_back("/dev/" + uevent.substr(start, uevent.find('\n', start) - start));
  }
  for (const std::string& node : nodes) {
    // O_NONBLOCK keeps the open from waiting and O_NOCTTY keeps a terminal from becoming the
    // process's own, should the name lead to something other than a block device.
    NativeFile opened(OpenRetrying(node.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat facts_of_node = {};
    // The check is made on the opened descriptor, not on the name, so what is returned is the very
    // node that was checked. A node with another number is passed over for the next name.
    if (opened.valid() && ::fstat(opened.get(), &facts_of_node) == 0 && S_ISBLK(facts_of_node.st_mode) &&
        facts_of_node.st_rdev == device) {
      return opened;
    }
  }
  return NativeFile(-1);
}

class NativeFacts final : public SystemFacts {
 public:
  std::optional<NodeFacts> Node(const Location& where) override {
    const std::optional<struct statx> facts = Statx(where, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_NLINK);
    if (!facts) return std::nullopt;
    // A file system that does not tell its link count leaves STATX_NLINK out of stx_mask; the file
    // then counts as having one link.
    return NodeFacts{.mode = facts->stx_mode,
                     .device = makedev(facts->stx_dev_major, facts->stx_dev_minor),
                     .inode = facts->stx_ino,
                     .rdev = makedev(facts->stx_rdev_major, facts->stx_rdev_minor),
                     .size = static_cast<std::int64_t>(facts->stx_size),
                     .links = (facts->stx_mask & STATX_NLINK) != 0 ? facts->stx_nlink : 1};
  }

  std::optional<std::uint64_t> FileSystemMagic(const Location& where) override {
    return FileSystemMagicOf(where.descriptor, where.name);
  }

  std::optional<SpaceFacts> Space(const Location& where) override {
    const std::optional<struct statfs> facts = Statfs(where);
    if (!facts) return std::nullopt;
    // The two words of f_fsid have no portable member name, so their bits are copied out. The
    // second word becomes the upper half: words 1 and 2 give 2 * 4294967296 + 1 = 8589934593.
    const auto id = std::bit_cast<std::array<std::uint32_t, 2>>(facts->f_fsid);
    return SpaceFacts{.block_size = static_cast<std::uint64_t>(facts->f_bsize),
                      .blocks = static_cast<std::uint64_t>(facts->f_blocks),
                      .files = static_cast<std::uint64_t>(facts->f_files),
                      .id = std::uint64_t{id[1]} << 32U | id[0]};
  }

  std::optional<std::string> FullName(const Location& where) override {
    const std::string name = NameOf(where);
    if (name.empty()) return std::nullopt;
    if (const std::optional<ProcessRoot> through = ProcessRootOf(name)) return FullNameWithin(*through);
    // realpath allocates its result with malloc, so it must be given back with free; a null
    // result, for a name that does not resolve, is not passed to the deleter.
    const std::unique_ptr<char, decltype(&std::free)> full(::realpath(name.c_str(), nullptr), &std::free);
    if (where.descriptor < 0) return full ? std::optional<std::string>(full.get()) : std::nullopt;
    // An open file's link tells its name from the root of its mount's own
    // namespace, which may be another process's: the name counts where it
    // leads to the file itself.
    const std::optional<NodeFacts> file = Node(where);
    if (!file) return std::nullopt;
    // Device and inode together tell one file from another. A candidate that does not exist here,
    // or that names a different file, is turned down.
    const auto leads_to_file = [&](const std::string& candidate) {
      const std::optional<NodeFacts> named = Node({.descriptor = -1, .name = candidate});
      return named && named->device == file->device && named->inode == file->inode;
    };
    if (full && leads_to_file(full.get())) return std::string(full.get());
    const std::optional<std::string> link = LinkTarget(name);
    // Reached when realpath's answer does not lead to the file. The link's text is then looked up
    // inside the root of a process that has the mount. Where this process's own table has it,
    // there is no holder, and the file is left without a name.
    const std::optional<ProcessRoot> holder = HolderOfMountOf(where);
    if (!link || !link->starts_with('/') || !holder) return std::nullopt;
    std::optional<std::string> within = FullNameWithin({.root = holder->root, .table = holder->table, .rest = *link});
    if (!within || !leads_to_file(*within)) return std::nullopt;
    return within;
  }

  // Tries its sources in order and returns the first mount found: the table of the process the
  // name goes through, the kernel asked by unique ID, this process's own table, and for an open
  // file the table of another process. A source that fails only passes the question on.
  std::optional<MountFacts> Mount(const Location& where, dev_t device) override {
    // A mount of another process's namespace is in that process's table.
    if (const std::optional<ProcessRoot> through = where.descriptor < 0 ? ProcessRootOf(where.name) : std::nullopt) {
      if (std::optional<MountFacts> mount = MountThrough(*through, where, device)) return mount;
    }
    // statx answers one of the two IDs asked at once, so each is asked alone.
    if (const std::optional<std::uint64_t> unique = UniqueMountIdOf(where.descriptor, where.name)) {
      if (std::optional<MountFacts> asked = MountAskedOfTheKernel(*unique)) return asked;
    }
    // The key gets an ID or a full name, not both. With an ID, MountInTable matches on that alone
    // and ignores device; without one it goes by the name, and by the device where the name is
    // missing or finds nothing.
    TableKey key{.id = std::nullopt, .device = device, .full_name = std::nullopt};
    if (const std::optional<struct statx> old = Statx(where, STATX_MNT_ID);
        old && (old->stx_mask & STATX_MNT_ID) != 0 && old->stx_mnt_id != 0) {
      key.id = old->stx_mnt_id;
    } else {
      key.full_name = FullName(where);
    }
    if (std::optional<MountFacts> mount = MountInTable(MountTable(), key)) return mount;
    // An open file of another namespace's mount: the first process whose
    // table holds that mount tells it.
    if (const std::optional<ProcessRoot> holder = where.descriptor >= 0 ? HolderOfMountOf(where) : std::nullopt) {
      return MountThrough(*holder, where, device);
    }
    return std::nullopt;
  }

  std::optional<std::uint64_t> MountId(const Location& where) override {
    const std::optional<struct statx> facts = Statx(where, STATX_MNT_ID);
    // A kernel that does not know STATX_MNT_ID leaves its bit out of the mask, so the field must
    // not be read as an ID then.
    if (!facts || (facts->stx_mask & STATX_MNT_ID) == 0 || facts->stx_mnt_id == 0) return std::nullopt;
    return facts->stx_mnt_id;
  }

  std::optional<std::string> Attribute(const std::string& name, const std::string& attribute) override {
    // lgetxattr does not follow a link at the end of name, so a link's own attribute is read. A
    // value larger than the buffer is an error and gives none. The returned length ends the value,
    // so zero bytes inside it are kept.
    std::array<char, PATH_MAX> value{};
    const ssize_t length = ::lgetxattr(name.c_str(), attribute.c_str(), value.data(), value.size());
    if (length < 0) return std::nullopt;
    return std::string(value.data(), static_cast<std::size_t>(length));
  }

  std::optional<std::string> ReadText(const std::string& path) override {
    std::string text;
    if (!ReadWholeFile(path, text).ok()) return std::nullopt;
    return text;
  }

  std::vector<std::string> Entries(const std::string& folder) override {
    std::vector<std::string> names;
    DIR* entries = ::opendir(folder.c_str());
    // A folder that cannot be opened looks the same to the caller as an empty one.
    if (entries == nullptr) return names;
    while (const dirent* entry = ::readdir(entries)) {
      // The next readdir may overwrite entry, so the name is copied first.
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(entries);
    return names;
  }

  std::optional<std::string> LinkTarget(const std::string& path) override {
    std::array<char, PATH_MAX> target{};
    const ssize_t length = RetryInterrupted([&] { return ::readlink(path.c_str(), target.data(), target.size()); });
    // readlink cuts a long target without an error and writes no closing zero. A target that fills
    // the whole buffer may have been cut, so it counts as failed.
    if (length < 0 || static_cast<std::size_t>(length) == target.size()) return std::nullopt;
    return std::string(target.data(), static_cast<std::size_t>(length));
  }

  // access follows links, so a link that leads nowhere counts as missing.
  bool Exists(const std::string& path) override { return ::access(path.c_str(), F_OK) == 0; }

  std::optional<std::string> DeviceMapperTable(dev_t device) override {
    const NativeFile control(OpenRetrying("/dev/mapper/control", O_RDWR | O_CLOEXEC));
    if (!control.valid()) return std::nullopt;
    // A larger buffer each time the kernel says the table did not fit.
    for (std::size_t size = std::size_t{16} * 1024; size <= std::size_t{4} * 1024 * 1024; size *= 4) {
      dm_ioctl request{};
      request.version[0] = DM_VERSION_MAJOR;
      request.data_size = static_cast<std::uint32_t>(size);
      request.data_start = sizeof request;
      // Asks for each target's table arguments instead of its current status.
      request.flags = DM_STATUS_TABLE_FLAG;
      request.dev = device;
      std::vector<char> buffer(size);
      // The request sits at the front of the buffer, and the kernel writes its reply over it with
      // the targets behind. It is copied out again below to read the flags and offsets of the
      // reply.
      std::memcpy(buffer.data(), &request, sizeof request);
      if (::ioctl(control.get(), DM_TABLE_STATUS, buffer.data()) != 0) return std::nullopt;
      std::memcpy(&request, buffer.data(), sizeof request);
      if ((request.flags & DM_BUFFER_FULL_FLAG) != 0) continue;
      return TableText(buffer, request);
    }
    return std::nullopt;
  }

  std::optional<LoopBacking> LoopDriver(dev_t device) override {
    const NativeFile loop = OpenDeviceNode(*this, device);
    loop_info64 backing{};
    // A loop device with no file attached fails the ioctl, so it too gives none.
    if (!loop.valid() || ::ioctl(loop.get(), LOOP_GET_STATUS64, &backing) != 0) return std::nullopt;
    return LoopBacking{.file_device = static_cast<dev_t>(backing.lo_device),
                       .file_inode = backing.lo_inode,
                       .device_behind = static_cast<dev_t>(backing.lo_rdevice),
                       .offset = backing.lo_offset,
                       .size_limit = backing.lo_sizelimit};
  }

  std::optional<std::vector<unsigned char>> ReadDevice(dev_t device, std::uint64_t offset,
                                                       std::size_t length) override {
    const NativeFile node = OpenDeviceNode(*this, device);
    std::vector<unsigned char> bytes(length);
    // Only a full read counts: 4096 bytes asked for 1024 before the device's end give none, not a
    // part.
    if (!node.valid() || RetryInterrupted([&] {
                           return ::pread(node.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
                         }) != static_cast<ssize_t>(bytes.size())) {
      return std::nullopt;
    }
    return bytes;
  }

  std::optional<std::string> BtrfsId(const Location& where) override {
    // Declared out here so that it outlives the ioctl on fd. A caller's descriptor is only
    // borrowed and is not put into opened.
    NativeFile opened;
    int fd = where.descriptor;
    if (fd < 0) {
      if (where.name.empty()) return std::nullopt;
      opened = NativeFile(OpenRetrying(where.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      fd = opened.get();
    }
    btrfs_ioctl_fs_info_args info{};
    if (fd < 0 || ::ioctl(fd, BTRFS_IOC_FS_INFO, &info) != 0) return std::nullopt;
    // 32 hex digits, 4 dashes and the closing zero make 37.
    std::array<char, 37> id{};
    const auto* bytes = info.fsid;
    std::snprintf(id.data(), id.size(), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                  bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(id.data());
  }

  std::vector<std::string> OpenDescriptorsOf(dev_t device) override { return OpenDescriptorsOfDevice(device); }

  std::vector<FuseServer> FuseServers() override {
    if (!fuse_servers_) fuse_servers_ = FindFuseServers(*this);
    return *fuse_servers_;
  }

  std::vector<Storage> LoopImages() override {
    // The search is handed this object while loop_images_ is still unset, so it must not ask for
    // LoopImages itself: that would start the search anew.
    if (!loop_images_) loop_images_ = FindLoopImages(*this);
    return *loop_images_;
  }

 private:
  // The targets the kernel wrote after the request, as lines; none where
  // one does not lie within what it wrote.
  static std::optional<std::string> TableText(const std::vector<char>& buffer, const dm_ioctl& reply) {
    const std::size_t end = std::min<std::size_t>(reply.data_size, buffer.size());
    std::string table;
    // Offsets count from the buffer's start. With data_start 312 and next values of 64 and 128,
    // the second target is at 376 and the third at 440.
    std::size_t at = reply.data_start;
    for (std::uint32_t target = 0; target < reply.target_count; ++target) {
      dm_target_spec target_facts{};
      // The order of the two tests matters: end - at is unsigned and would wrap to a huge number
      // if at lay past end.
      if (at > end || end - at < sizeof target_facts) return std::nullopt;
      std::memcpy(&target_facts, buffer.data() + at, sizeof target_facts);
      const char* arguments = buffer.data() + at + sizeof target_facts;
      const void* terminator = std::memchr(arguments, '\0', end - at - sizeof target_facts);
      if (!terminator) return std::nullopt;
      // A type name that fills its array may have no closing zero, so the length is bounded by the
      // array.
      const std::string type(target_facts.target_type,
                             strnlen(target_facts.target_type, sizeof target_facts.target_type));
      // A linear target becomes a line such as "0 2048 linear 8:1 0": start and length in sectors,
      // type, then arguments.
      table += std::to_string(target_facts.sector_start) + " " + std::to_string(target_facts.length) + " " + type +
               " " + std::string(arguments, static_cast<const char*>(terminator)) + "\n";
      // Each next is counted from the first target.
      at = reply.data_start + target_facts.next;
    }
    // A device without targets gives an empty text, not none.
    return table;
  }

  // The mount where is on, found in the table of the process it goes
  // through, its point named through that process's root.
  std::optional<MountFacts> MountThrough(const ProcessRoot& through, const Location& where, dev_t device) {
    // The table is searched by ID only, so without one it is not even read.
    const std::optional<std::uint64_t> id = MountId(where);
    const std::optional<std::string> table = id ? ReadText(through.table) : std::nullopt;
    const std::optional<MountFacts> mount =
        table ? MountInTable(*table, {.id = id, .device = device, .full_name = std::nullopt}) : std::nullopt;
    if (!mount) return std::nullopt;
    return SeenThrough(through, *mount);
  }

  // The first process whose mount table holds the mount of the open file
  // where, which this process's does not: the root its name is told from.
  std::optional<ProcessRoot> HolderOfMountOf(const Location& where) {
    const std::optional<std::uint64_t> id = MountId(where);
    // A mount in this process's own table needs no holder, which also spares the walk through
    // /proc. The device of 0 is not looked at, as the key has an ID.
    if (!id || MountInTable(MountTable(), {.id = id, .device = 0, .full_name = std::nullopt})) return std::nullopt;
    // Entries that give no root or no readable table, such as a process that has just ended, are
    // passed over.
    for (const std::string& process : Entries("/proc")) {
      std::optional<ProcessRoot> through = ProcessRootOf("/proc/" + process + "/root");
      const std::optional<std::string> table = through ? ReadText(through->table) : std::nullopt;
      if (table && MountInTable(*table, {.id = id, .device = 0, .full_name = std::nullopt})) return through;
    }
    return std::nullopt;
  }

  // Read once: it is the same for every file of the run.
  const std::string& MountTable() {
    // A failed read is kept as an empty text, so it is not tried again and lookups in it find
    // nothing.
    if (!mount_table_) mount_table_ = ReadText("/proc/self/mountinfo").value_or("");
    return *mount_table_;
  }

  // In these three, unset means not asked yet, while an empty text or list is a kept answer.
  std::optional<std::string> mount_table_;
  std::optional<std::vector<FuseServer>> fuse_servers_;
  std::optional<std::vector<Storage>> loop_images_;
};

}  // namespace

// Made at the first call and shared by all callers, along with the answers it keeps.
SystemFacts& NativeSystemFacts() {
  static NativeFacts facts;
  return facts;
}
