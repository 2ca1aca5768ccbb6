#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "system_facts.h"

// A machine as a data file records what its system tells, handed to the
// walk in place of this one's: the layouts users have that cannot be built
// where the tests run (an encrypted volume on LVM, md RAID, an SD card, a
// container's root). One fact a line, blank lines and "#" lines aside:
//   node NAME KIND MAJOR:MINOR INODE [rdev=MAJOR:MINOR] [mount=ID] [links=N] [size=N]
//       what statx tells of NAME (KIND file, dir, block, char or fifo), the
//       mount table's ID of the mount it is on, its names (1 if not told)
//       and its size (0 if not told);
//   mountinfo ... end     the lines between, as /proc/self/mountinfo;
//   text PATH = TEXT      a file of /sys or /proc holding TEXT;
//   link PATH TARGET      a link there, as sysfs's, relative or not, or as a
//                         process's working folder (/proc/PID/cwd) is;
//   dir PATH              a folder there that holds nothing recorded;
//   space MAJOR:MINOR BLOCK_SIZE BLOCKS FILES [ID]
//                         statfs's totals of the files on that device, and
//                         its file system ID in hexadecimal (0 if not told);
//   attr NAME ATTRIBUTE HEX
//                         the extended attribute of NAME, its bytes in
//                         hexadecimal;
//   btrfs MAJOR:MINOR ID  the btrfs file system the files on that device are of;
//   loop MAJOR:MINOR file=MAJOR:MINOR:INODE behind=MAJOR:MINOR offset=N limit=N
//                         what the loop device's driver answers (only root
//                         can ask it: a machine recorded as an ordinary
//                         user has none);
//   dmtable MAJOR:MINOR = START LENGTH TYPE ARGUMENTS
//                         a line of the device-mapper table of that device
//                         (only root can ask for it);
//   bytes MAJOR:MINOR OFFSET LENGTH [AT=HEX]...
//                         what reading LENGTH bytes of the device at OFFSET
//                         gives: zeros, but for the bytes HEX at each AT
//                         (counted from OFFSET); only root can read them.
// Every name a node line gives is the file's full name; a process's open
// files are nodes named /proc/PID/fd/N.
class RecordedMachine final : public SystemFacts {
 public:
  // Reads the machine recorded in the file at path; a line it cannot read
  // is a test failure.
  static RecordedMachine FromFile(const std::string& path);
  // Reads the machine recorded in text; origin names it in a failure.
  RecordedMachine(const std::string& text, const std::string& origin);

  std::optional<NodeFacts> Node(const Location& where) override;
  std::optional<std::uint64_t> FileSystemMagic(const Location& where) override;
  std::optional<SpaceFacts> Space(const Location& where) override;
  std::optional<std::string> FullName(const Location& where) override;
  std::optional<MountFacts> Mount(const Location& where, dev_t device) override;
  std::optional<std::uint64_t> MountId(const Location& where) override;
  std::optional<std::string> Attribute(const std::string& name, const std::string& attribute) override;
  std::optional<std::string> ReadText(const std::string& path) override;
  std::vector<std::string> Entries(const std::string& folder) override;
  std::optional<std::string> LinkTarget(const std::string& path) override;
  bool Exists(const std::string& path) override;
  std::optional<std::string> DeviceMapperTable(dev_t device) override;
  std::optional<LoopBacking> LoopDriver(dev_t device) override;
  std::optional<std::vector<unsigned char>> ReadDevice(dev_t device, std::uint64_t offset, std::size_t length) override;
  std::optional<std::string> BtrfsId(const Location& where) override;
  std::vector<std::string> OpenDescriptorsOf(dev_t device) override;
  std::vector<FuseServer> FuseServers() override;
  std::vector<Storage> LoopImages() override;

 private:
  struct RecordedNode {
    NodeFacts facts;
    std::optional<std::uint64_t> mount;
  };

  // path with every link of the recorded tables followed, as the kernel
  // resolves it; where a part is no link, as it is.
  std::string Resolved(const std::string& path) const;
  const RecordedNode* Find(const Location& where) const;
  struct RecordedBytes;
  static RecordedBytes BytesNamed(const std::vector<std::string>& words);

  std::map<std::string, RecordedNode> nodes_;
  std::string mount_table_;
  std::map<std::string, std::string> texts_;
  std::map<std::string, std::string> links_;
  std::set<std::string> folders_;
  std::map<dev_t, SpaceFacts> spaces_;
  std::map<dev_t, std::string> btrfs_ids_;
  std::map<dev_t, LoopBacking> loops_;
  std::map<dev_t, std::string> mapper_tables_;
  struct RecordedBytes {
    std::uint64_t offset = 0;
    std::vector<unsigned char> bytes;
  };
  std::map<dev_t, RecordedBytes> device_bytes_;
  // By file name, then by attribute.
  std::map<std::pair<std::string, std::string>, std::string> attributes_;
};

// Whether the command refuses to copy source to destination on machine, as
// it decides before it opens either: the destination by its name, or,
// where it names no file, the folder a new file would be made in.
bool RefusedOn(SystemFacts& machine, const std::string& source, const std::string& destination);
