#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "footing.h"
#include "mount_facts.h"

// How a file can be reached: an open descriptor, or a name; neither for a
// file known only by its identity (what a loop device's driver holds).
struct Location {
  int descriptor = -1;
  std::string name;
};

// What the walk needs to know of a file, as statx tells it.
struct NodeFacts {
  mode_t mode = 0;
  dev_t device = 0;  // the file system it is on
  std::uint64_t inode = 0;
  dev_t rdev = 0;  // a device node's own number
  std::int64_t size = 0;
  std::uint64_t links = 1;  // how many names it has
};

// What statfs tells of a file system: its totals, which two names of one
// file system share (and an overlay shares with its upper layer's), and its
// ID (f_fsid, its first word the low half), which an overlay with a
// persistent UUID makes its own.
struct SpaceFacts {
  std::uint64_t block_size = 0;
  std::uint64_t blocks = 0;
  std::uint64_t files = 0;
  std::uint64_t id = 0;
};

inline bool SameTotals(const SpaceFacts& one, const SpaceFacts& other) {
  return one.block_size == other.block_size && one.blocks == other.blocks && one.files == other.files;
}

// What a loop device's driver holds: the backing file's identity, where
// that file is a device node the device it stands for, and the range of
// the backing file the loop device shows (a size limit of 0: to its end).
struct LoopBacking {
  dev_t file_device = 0;
  std::uint64_t file_inode = 0;
  dev_t device_behind = 0;
  std::uint64_t offset = 0;
  std::uint64_t size_limit = 0;
};

// A process that serves FUSE file systems: its folder under /proc, and the
// connection it serves where the system tells which.
struct FuseServer {
  std::string folder;
  std::optional<unsigned> connection;
};

// Everything the walk of what a file rests on learns of the system, one
// question a call, each answered as the system answers it. An interface,
// so that a test can hand the walk a machine recorded from what its tables
// say (a disk, a container) that cannot be built where the tests run.
class SystemFacts {
 public:
  virtual ~SystemFacts() = default;

  // statx of the file where leads to, every link followed; none where it
  // cannot be asked.
  virtual std::optional<NodeFacts> Node(const Location& where) = 0;
  // The kind of file system where is on, as statfs's magic number; none
  // where it cannot be asked.
  virtual std::optional<std::uint64_t> FileSystemMagic(const Location& where) = 0;
  // statfs's totals of the file system where is on; none where it cannot be asked.
  virtual std::optional<SpaceFacts> Space(const Location& where) = 0;
  // The full name of the file where leads to, every link followed; none
  // where it has none the process can reach.
  virtual std::optional<std::string> FullName(const Location& where) = 0;
  // The mount the file where leads to is on (a file on device, where where
  // has neither name nor descriptor): asked of the kernel by the mount's ID
  // where it answers, else found in the mount table. None where neither can say.
  virtual std::optional<MountFacts> Mount(const Location& where, dev_t device) = 0;
  // The ID of the mount the file where leads to is on, as the mount
  // table numbers it; none where it cannot be asked.
  virtual std::optional<std::uint64_t> MountId(const Location& where) = 0;
  // The extended attribute of the file name, its last link not followed;
  // none where it has none or it cannot be read.
  virtual std::optional<std::string> Attribute(const std::string& name, const std::string& attribute) = 0;

  // The kernel's own tables under /sys and /proc, as files: what a file
  // holds (none where it cannot be read), a folder's entries, a link's
  // target (none where path is no link), and whether path is there.
  virtual std::optional<std::string> ReadText(const std::string& path) = 0;
  virtual std::vector<std::string> Entries(const std::string& folder) = 0;
  virtual std::optional<std::string> LinkTarget(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;

  // The table device-mapper holds for device, a target a line, as
  // "START LENGTH TYPE ARGUMENTS" with START and LENGTH in sectors; none
  // where it cannot be asked (only root can) or device is no map.
  virtual std::optional<std::string> DeviceMapperTable(dev_t device) = 0;
  // What a loop device's driver holds; none where it cannot be asked.
  virtual std::optional<LoopBacking> LoopDriver(dev_t device) = 0;
  // length bytes of the block device from offset; none where it cannot be read whole.
  virtual std::optional<std::vector<unsigned char>> ReadDevice(dev_t device, std::uint64_t offset,
                                                               std::size_t length) = 0;
  // The identity of the btrfs file system where is on, as sysfs names its
  // folder; none where it cannot be asked.
  virtual std::optional<std::string> BtrfsId(const Location& where) = 0;
  // The descriptors of the character device device that processes hold
  // open, each by its name under /proc ("/proc/PID/fd/N"); none of a
  // process whose descriptors cannot be looked at.
  virtual std::vector<std::string> OpenDescriptorsOf(dev_t device) = 0;
  // Every process that holds /dev/fuse open (see FindFuseServers).
  virtual std::vector<FuseServer> FuseServers() = 0;
  // Every file a loop device reads as its image (see FindLoopImages).
  virtual std::vector<Storage> LoopImages() = 0;
};

// This system's facts, asked of the kernel. The mount table, and the FUSE
// servers and loop images where a file asks for them, are read once a run.
SystemFacts& NativeSystemFacts();
