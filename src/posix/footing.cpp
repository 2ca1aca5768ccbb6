#include "footing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "io.h"
#include "unique_fd.h"

namespace {

Storage FileStorage(std::uint64_t device, std::uint64_t inode) { return Storage{.volume = device, .file = inode}; }

// Far deeper than any real stack of devices; it only stops a loop.
constexpr int MaxDepth = 16;

// What a small file holds, such as a sysfs attribute; empty if it cannot be read.
std::string ReadSmallFile(const std::string& path) {
  const UniqueFd file(OpenRetrying(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return "";
  std::array<char, 4096> text{};
  ssize_t got = -1;
  do {
    got = ::read(file.get(), text.data(), text.size());
  } while (got < 0 && errno == EINTR);
  return got > 0 ? std::string(text.data(), static_cast<std::size_t>(got)) : "";
}

std::string ReadLine(const std::string& path) {
  const std::string text = ReadSmallFile(path);
  return text.substr(0, text.find('\n'));
}

// A device number as sysfs writes it, "MAJOR:MINOR".
std::optional<dev_t> ParseDevice(const std::string& text) {
  unsigned major_number = 0;
  unsigned minor_number = 0;
  if (std::sscanf(text.c_str(), "%u:%u", &major_number, &minor_number) != 2) return std::nullopt;
  return makedev(major_number, minor_number);
}

std::string SysfsDirectory(dev_t device) {
  return "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// The file a loop device reads and writes, as its driver holds it; asked of
// the device node that sysfs names.
std::optional<Storage> HeldBackingFile(const std::string& sysfs, dev_t device) {
  const std::string uevent_name = "DEVNAME=";
  const std::string attributes = ReadSmallFile(sysfs + "/uevent");
  const std::size_t at = attributes.find(uevent_name);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + uevent_name.size();
  const std::string node = "/dev/" + attributes.substr(start, attributes.find('\n', start) - start);
  // Read-only and non-blocking: opening a device must change nothing.
  const UniqueFd loop(OpenRetrying(node.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  loop_info64 backing{};
  if (!loop.valid() || ::fstat(loop.get(), &opened) != 0 || opened.st_rdev != device ||
      ::ioctl(loop.get(), LOOP_GET_STATUS64, &backing) != 0) {
    return std::nullopt;
  }
  return FileStorage(backing.lo_device, backing.lo_inode);
}

void AddDevice(dev_t device, bool whole, int depth, std::vector<Footing>& footing);

void AddFile(const struct stat& file, bool whole, int depth, std::vector<Footing>& footing) {
  if (S_ISBLK(file.st_mode)) {
    AddDevice(file.st_rdev, whole, depth, footing);
    return;
  }
  footing.push_back({FileStorage(file.st_dev, file.st_ino), whole});
  // A FIFO's or a device node's bytes are not kept on its file system.
  if (S_ISREG(file.st_mode) || S_ISDIR(file.st_mode)) AddDevice(file.st_dev, false, depth, footing);
}

// A device that is no loop device, or one with nothing behind it, has no
// backing file to name.
void AddLoopBacking(const std::string& sysfs, dev_t device, bool whole, int depth, std::vector<Footing>& footing) {
  const std::string name = ReadLine(sysfs + "/loop/backing_file");
  if (name.empty()) return;
  // The name may since lead elsewhere, or nowhere; the driver's own identity
  // says whether it still leads to the backing file.
  const std::optional<Storage> held = HeldBackingFile(sysfs, device);
  struct stat backing {};
  if (::stat(name.c_str(), &backing) == 0 && (!held || FileStorage(backing.st_dev, backing.st_ino) == *held)) {
    AddFile(backing, whole, depth, footing);
  } else if (held) {
    footing.push_back({*held, whole});
    AddDevice(static_cast<dev_t>(held->volume), false, depth, footing);
  }
}

void AddDevice(dev_t device, bool whole, int depth, std::vector<Footing>& footing) {
  footing.push_back({Storage{.is_device = true, .volume = device}, whole});
  const std::string sysfs = SysfsDirectory(device);
  if (depth >= MaxDepth || ::access(sysfs.c_str(), F_OK) != 0) return;
  AddLoopBacking(sysfs, device, whole, depth + 1, footing);
  // The disk of a partition is the directory above it.
  if (::access((sysfs + "/partition").c_str(), F_OK) == 0) {
    if (const std::optional<dev_t> disk = ParseDevice(ReadLine(sysfs + "/../dev"))) {
      AddDevice(*disk, false, depth + 1, footing);
    }
  }
  DIR* members = ::opendir((sysfs + "/slaves").c_str());
  if (members == nullptr) return;
  while (const dirent* member = ::readdir(members)) {
    const std::string name = member->d_name;
    if (name == "." || name == "..") continue;
    if (const std::optional<dev_t> below =
            ParseDevice(ReadLine(std::string(sysfs).append("/slaves/").append(name).append("/dev")))) {
      AddDevice(*below, false, depth + 1, footing);
    }
  }
  ::closedir(members);
}

std::vector<Footing> FootingOf(const struct stat& file) {
  std::vector<Footing> footing;
  AddFile(file, true, 0, footing);
  return footing;
}

}  // namespace

std::vector<Footing> FootingOfName(const std::string& name) {
  struct stat file {};
  return ::stat(name.c_str(), &file) == 0 ? FootingOf(file) : std::vector<Footing>{};
}

std::vector<Footing> FootingOfNewFile(const std::string& name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash == std::string::npos) return FootingOfName(".");
  return FootingOfName(slash == 0 ? "/" : name.substr(0, slash));
}

std::vector<Footing> FootingOfStandardOutput() { return FootingOfOpenFile(STDOUT_FILENO); }

std::vector<Footing> FootingOfOpenFile(NativeHandle file) {
  struct stat opened {};
  return ::fstat(file, &opened) == 0 ? FootingOf(opened) : std::vector<Footing>{};
}
