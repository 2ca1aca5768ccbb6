#include "footing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "file_io.h"
#include "native_file.h"

namespace {

// What the walk needs to know of a file.
struct FileFacts {
  mode_t mode = 0;
  dev_t device = 0;  // the file system it is on
  ino_t inode = 0;
  dev_t rdev = 0;  // a device node's own number
  // The mount it was found on, where the system tells.
  std::optional<std::uint64_t> mount_id;
};

// One line of the mount table.
struct Mount {
  std::uint64_t id = 0;
  dev_t device = 0;
  std::string type;
  std::string source;
};

Storage FileStorage(dev_t device, ino_t inode) { return Storage{.volume = device, .file = inode}; }

std::optional<FileFacts> FactsOf(int directory, const char* path, int flags) {
  struct statx facts = {};
  if (RetryInterrupted(
          [&] { return ::statx(directory, path, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &facts); }) != 0) {
    return std::nullopt;
  }
  FileFacts file{.mode = facts.stx_mode,
                 .device = makedev(facts.stx_dev_major, facts.stx_dev_minor),
                 .inode = facts.stx_ino,
                 .rdev = makedev(facts.stx_rdev_major, facts.stx_rdev_minor),
                 .mount_id = std::nullopt};
  if ((facts.stx_mask & STATX_MNT_ID) != 0) file.mount_id = facts.stx_mnt_id;
  return file;
}

std::optional<FileFacts> FactsOfName(const std::string& name) { return FactsOf(AT_FDCWD, name.c_str(), 0); }

std::string ReadLine(const std::string& path) {
  const std::string text = ReadWholeFile(path);
  return text.substr(0, text.find('\n'));
}

// A device number as sysfs and the mount table write it, "MAJOR:MINOR".
std::optional<dev_t> ParseDevice(const std::string& text) {
  unsigned major_number = 0;
  unsigned minor_number = 0;
  if (std::sscanf(text.c_str(), "%u:%u", &major_number, &minor_number) != 2) return std::nullopt;
  return makedev(major_number, minor_number);
}

// The mount table writes a blank, a tab, a line end and a backslash as
// three octal digits after a backslash.
std::string Unescaped(const std::string& field) {
  std::string text;
  for (std::size_t at = 0; at < field.size(); ++at) {
    unsigned code = 0;
    if (field[at] == '\\' && at + 3 < field.size() && std::sscanf(field.c_str() + at + 1, "%3o", &code) == 1) {
      text += static_cast<char>(code);
      at += 3;
    } else {
      text += field[at];
    }
  }
  return text;
}

// The blank-separated fields of a line.
std::vector<std::string_view> FieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = line.find_first_not_of(' '); at != std::string_view::npos;
       at = line.find_first_not_of(' ', at)) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  return fields;
}

// The line of /proc/self/mountinfo for the mount the file was found on: by
// its ID where the system told it, else the first on the file's device.
// Each line is "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE SOURCE OPTIONS".
std::optional<Mount> MountOf(const FileFacts& file) {
  const std::string table = ReadWholeFile("/proc/self/mountinfo");
  for (std::size_t start = 0; start < table.size();) {
    const std::size_t end = std::min(table.find('\n', start), table.size());
    const std::vector<std::string_view> fields = FieldsOf(std::string_view(table).substr(start, end - start));
    start = end + 1;
    Mount mount;
    const std::optional<dev_t> number = fields.size() > 2 ? ParseDevice(std::string(fields[2])) : std::nullopt;
    if (!number || std::sscanf(std::string(fields[0]).c_str(), "%" SCNu64, &mount.id) != 1) continue;
    mount.device = *number;
    if (file.mount_id ? mount.id != *file.mount_id : mount.device != file.device) continue;
    const auto separator = std::find(fields.begin() + 3, fields.end(), "-");
    if (fields.end() - separator < 3) return std::nullopt;
    mount.type = *(separator + 1);
    mount.source = Unescaped(std::string(*(separator + 2)));
    return mount;
  }
  return std::nullopt;
}

std::string SysfsDirectory(dev_t device) {
  return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The names of a sysfs directory's entries, without "." and "..".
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

// Every device of the btrfs file system that member belongs to, as its own
// directory under /sys/fs/btrfs lists them; none if it is no member.
std::vector<dev_t> BtrfsDevices(dev_t member) {
  const std::string root = "/sys/fs/btrfs/";
  for (const std::string& file_system : EntriesOf(root)) {
    const std::string directory = root + file_system + "/devices/";
    std::vector<dev_t> devices;
    for (const std::string& name : EntriesOf(directory)) {
      if (const std::optional<dev_t> device = ParseDevice(ReadLine(directory + name + "/dev"))) {
        devices.push_back(*device);
      }
    }
    for (const dev_t device : devices) {
      if (device == member) return devices;
    }
  }
  return {};
}

// The file a loop device reads and writes, as its driver holds it; asked of
// the device node that sysfs names.
std::optional<Storage> HeldBackingFile(const std::string& sysfs, dev_t device) {
  const std::string uevent_name = "DEVNAME=";
  const std::string attributes = ReadWholeFile(sysfs + "/uevent");
  const std::size_t at = attributes.find(uevent_name);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + uevent_name.size();
  const std::string node = "/dev/" + attributes.substr(start, attributes.find('\n', start) - start);
  // Read-only and non-blocking: opening a device must change nothing.
  const NativeFile loop(OpenRetrying(node.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened = {};
  loop_info64 backing{};
  if (!loop.valid() || ::fstat(loop.get(), &opened) != 0 || opened.st_rdev != device ||
      ::ioctl(loop.get(), LOOP_GET_STATUS64, &backing) != 0) {
    return std::nullopt;
  }
  return FileStorage(backing.lo_device, backing.lo_inode);
}

void AddDevice(dev_t device, bool whole, int depth, std::vector<Footing>& footing);

void AddFile(const FileFacts& file, bool whole, int depth, std::vector<Footing>& footing);

// What a file's mount stands on, whatever the file's own device number says
// (a btrfs file reports a device of its own that leads nowhere): the
// mount's source, when it is a device or a file (a FUSE server's image), and
// every device of a btrfs file system.
void AddMountSource(const FileFacts& file, int depth, std::vector<Footing>& footing) {
  const std::optional<Mount> mount = MountOf(file);
  if (!mount) return;
  // A name such as "tmpfs" or "overlay" is no file; a FUSE server names its
  // image as it was given, relative to where it started, which is most
  // likely where the user is.
  if (!mount->source.starts_with('/') && !mount->type.starts_with("fuse")) return;
  const std::optional<FileFacts> source = FactsOfName(mount->source);
  if (!source) return;
  if (S_ISREG(source->mode)) {
    AddFile(*source, false, depth + 1, footing);
    return;
  }
  if (!S_ISBLK(source->mode)) return;
  if (source->rdev != file.device) AddDevice(source->rdev, false, depth, footing);
  if (mount->type != "btrfs") return;
  for (const dev_t member : BtrfsDevices(source->rdev)) {
    if (member != source->rdev) AddDevice(member, false, depth, footing);
  }
}

void AddFile(const FileFacts& file, bool whole, int depth, std::vector<Footing>& footing) {
  if (S_ISBLK(file.mode)) {
    AddDevice(file.rdev, whole, depth, footing);
    return;
  }
  footing.push_back({FileStorage(file.device, file.inode), whole});
  // A FIFO's or a device node's bytes are not kept on its file system.
  if (!S_ISREG(file.mode) && !S_ISDIR(file.mode)) return;
  AddDevice(file.device, false, depth, footing);
  AddMountSource(file, depth, footing);
}

// A device that is no loop device, or one with nothing behind it, has no
// backing file to name.
void AddLoopBacking(const std::string& sysfs, dev_t device, bool whole, int depth, std::vector<Footing>& footing) {
  const std::string name = ReadLine(sysfs + "/loop/backing_file");
  if (name.empty()) return;
  // The name may since lead elsewhere, or nowhere; the driver's own identity
  // says whether it still leads to the backing file.
  const std::optional<Storage> held = HeldBackingFile(sysfs, device);
  const std::optional<FileFacts> backing = FactsOfName(name);
  if (backing && (!held || FileStorage(backing->device, backing->inode) == *held)) {
    AddFile(*backing, whole, depth, footing);
  } else if (held) {
    footing.push_back({*held, whole});
    AddDevice(static_cast<dev_t>(held->volume), false, depth, footing);
  }
}

void AddDevice(dev_t device, bool whole, int depth, std::vector<Footing>& footing) {
  footing.push_back({Storage{.is_device = true, .volume = device}, whole});
  // An anonymous device (tmpfs, proc, the number a btrfs file reports) has
  // no layers of its own.
  if (major(device) == 0) return;
  const std::string sysfs = SysfsDirectory(device);
  if (::access(sysfs.c_str(), F_OK) != 0) {
    // Without sysfs (a chroot or a container that has none) nothing can be
    // told of what lies below a device, so it may be anything.
    if (::access("/sys/dev/block", F_OK) != 0) footing.push_back({.storage = {}, .whole = false, .unknown = true});
    return;
  }
  // Whatever lies deeper is not known, so it is taken to be anything.
  if (depth >= FootingDepthLimit) {
    footing.push_back({.storage = {}, .whole = false, .unknown = true});
    return;
  }
  AddLoopBacking(sysfs, device, whole, depth + 1, footing);
  // The disk of a partition is the directory above it.
  if (::access((sysfs + "/partition").c_str(), F_OK) == 0) {
    if (const std::optional<dev_t> disk = ParseDevice(ReadLine(sysfs + "/../dev"))) {
      AddDevice(*disk, false, depth + 1, footing);
    }
  }
  for (const std::string& member : EntriesOf(sysfs + "/slaves")) {
    if (const std::optional<dev_t> below =
            ParseDevice(ReadLine(std::string(sysfs).append("/slaves/").append(member).append("/dev")))) {
      AddDevice(*below, false, depth + 1, footing);
    }
  }
}

std::vector<Footing> FootingOf(const std::optional<FileFacts>& file) {
  std::vector<Footing> footing;
  if (file) AddFile(*file, true, 0, footing);
  return footing;
}

}  // namespace

std::vector<Footing> FootingOfName(const std::string& name) { return FootingOf(FactsOfName(name)); }

std::vector<Footing> FootingOfNewFile(const std::string& name) {
  const std::string made = NameToCreate(name);
  const std::size_t slash = made.find_last_of('/');
  if (slash == std::string::npos) return FootingOfName(".");
  return FootingOfName(slash == 0 ? "/" : made.substr(0, slash));
}

std::vector<Footing> FootingOfStandardOutput() { return FootingOfOpenFile(STDOUT_FILENO); }

std::vector<Footing> FootingOfStandardError() { return FootingOfOpenFile(STDERR_FILENO); }

std::vector<Footing> FootingOfOpenFile(NativeHandle file) { return FootingOf(FactsOf(file, "", AT_EMPTY_PATH)); }
