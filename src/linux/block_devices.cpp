/*
 * Turns the kernel's text tables, sysfs attributes and raw superblock bytes into device numbers,
 * byte ranges and storage identities. System access goes through the SystemFacts passed in, and
 * the parsers that take only text or bytes need no system at all. A lookup typically goes from a
 * device number to its sysfs folder, then through ReadLine to DecimalNumber or ParseDevice. Sector
 * counts become bytes before they leave. No state is kept between calls, and what cannot be read
 * or parsed comes back as an empty value, not as an error.
 */
#include "block_devices.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace {

// The kernel counts in units of 512 bytes here, whatever the block size of the device itself.
constexpr std::uint64_t SectorSize = 512;

// A count of sectors in bytes; none where it would not fit.
std::optional<std::uint64_t> SectorsInBytes(const std::optional<std::uint64_t>& sectors) {
  // The limit is 2^55 - 1 sectors: one more would multiply to 2^64 and wrap to 0. Testing before
  // the multiplication also passes on a number that failed to parse.
  if (!sectors || *sectors > std::numeric_limits<std::uint64_t>::max() / SectorSize) return std::nullopt;
  return *sectors * SectorSize;
}

// The kernel's name of a device ("loop3", "sda1"), as its sysfs folder is named.
std::string KernelName(SystemFacts& facts, dev_t device) {
  const std::optional<std::string> sysfs = SysfsDirectory(facts, device);
  const std::optional<std::string> target = sysfs ? facts.LinkTarget(*sysfs) : std::nullopt;
  if (!target || target->empty()) return "";
  // A target ending in "/block/loop3" gives "loop3". Without a slash, npos + 1 wraps to 0 and the
  // whole target is the name.
  return target->substr(target->find_last_of('/') + 1);
}

}  // namespace

std::optional<std::uint64_t> DecimalNumber(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit and still reports success, so "12 "
  // is refused only by the end check. Empty text, a sign and a number over 64 bits come back as an
  // error.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<dev_t> ParseDevice(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> major_number = DecimalNumber(text.substr(0, colon));
  // A second colon lands in this half, so "8:1:2" fails as the number "1:2".
  const std::optional<std::uint64_t> minor_number = DecimalNumber(text.substr(colon + 1));
  // The widest a device number's major or minor can be.
  constexpr std::uint64_t Largest = 0xFFFFFFFFU;
  // Checked before the casts below, which would turn 4294967296 into 0 and so name another device.
  if (!major_number || !minor_number || *major_number > Largest || *minor_number > Largest) return std::nullopt;
  return makedev(static_cast<unsigned>(*major_number), static_cast<unsigned>(*minor_number));
}

std::optional<std::string> SysfsDirectory(SystemFacts& facts, dev_t device) {
  const std::string number = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::string by_number = "/sys/dev/block/" + number;
  if (facts.Exists(by_number)) return by_number;
  for (const std::string& name : facts.Entries("/sys/class/block")) {
    std::string folder = "/sys/class/block/" + name;
    // An unreadable dev file reads as an empty line, which never equals a number such as "8:1", so
    // that entry is passed over.
    if (ReadLine(facts, folder + "/dev") == number) return folder;
  }
  return std::nullopt;
}

std::string ReadLine(SystemFacts& facts, const std::string& path) {
  const std::string text = facts.ReadText(path).value_or("");
  return text.substr(0, text.find('\n'));
}

std::optional<std::vector<MappedTarget>> DeviceMapperTargets(std::string_view table) {
  std::vector<MappedTarget> targets;
  while (!table.empty()) {
    // Without a line end, find gives npos; the minimum makes that the rest of the table. The same
    // clamp below keeps remove_prefix within the view, where going past its end would be
    // undefined.
    const std::size_t end = std::min(table.find('\n'), table.size());
    std::string_view line = table.substr(0, end);
    table.remove_prefix(std::min(end + 1, table.size()));
    std::vector<std::string_view> words;
    while (!line.empty()) {
      const std::size_t blank = std::min(line.find(' '), line.size());
      // A blank at position 0 means leading or repeated blanks, which make no word.
      if (blank > 0) words.push_back(line.substr(0, blank));
      line.remove_prefix(std::min(blank + 1, line.size()));
    }
    if (words.empty()) continue;
    if (words.size() < 3) return std::nullopt;
    const std::optional<std::uint64_t> start = SectorsInBytes(DecimalNumber(words[0]));
    const std::optional<std::uint64_t> length = SectorsInBytes(DecimalNumber(words[1]));
    if (!start || !length) return std::nullopt;
    // "0 2048 linear 8:1 4096" becomes start 0, length 1048576, device 8:1 and offset 2097152.
    MappedTarget target{.start = *start, .length = *length, .device = std::nullopt, .offset = 0};
    // Where its device and offset stand among the arguments.
    std::size_t device_at = 0;
    if (words[2] == "linear") device_at = 3;
    // A crypt line has cipher, key and IV offset before its device, which puts the device at word
    // 6 and its offset at word 7.
    if (words[2] == "crypt") device_at = 6;
    // Zero can stand for "kind not handled" because word 0 is always the start. Such a target is
    // still kept, without a device, whereas a malformed linear or crypt line rejects the whole
    // table.
    if (device_at != 0) {
      if (words.size() <= device_at + 1) return std::nullopt;
      const std::optional<std::uint64_t> offset = SectorsInBytes(DecimalNumber(words[device_at + 1]));
      target.device = ParseDevice(words[device_at]);
      if (!target.device || !offset) return std::nullopt;
      target.offset = *offset;
    }
    targets.push_back(target);
  }
  return targets;
}

std::optional<Extent> PartitionExtent(SystemFacts& facts, const std::string& sysfs) {
  const std::optional<std::uint64_t> start = SectorsInBytes(DecimalNumber(ReadLine(facts, sysfs + "/start")));
  const std::optional<std::uint64_t> length = SectorsInBytes(DecimalNumber(ReadLine(facts, sysfs + "/size")));
  if (!start || !length) return std::nullopt;
  return Extent{.start = *start, .length = *length};
}

std::string LoopBackingName(SystemFacts& facts, const std::string& sysfs) {
  // The name as the kernel writes it, whole, with one line end after it: a
  // name may hold line ends of its own.
  std::string name = facts.ReadText(sysfs + "/loop/backing_file").value_or("");
  // Only one line end goes, so a name that itself ends in one keeps it.
  if (name.ends_with('\n')) name.pop_back();
  return name;
}

JournalPlace JournalInSuperblock(const std::vector<unsigned char>& superblock) {
  // The superblock's fields, at their offsets in the kernel's layout.
  constexpr std::size_t MagicAt = 0x38;
  constexpr std::size_t CompatibleFeaturesAt = 0x5C;
  constexpr std::size_t JournalInodeAt = 0xE0;
  constexpr std::size_t JournalDeviceAt = 0xE4;
  constexpr std::uint32_t HasJournal = 0x4;
  constexpr std::uint32_t Magic = 0xEF53;
  // The journal device is the furthest field read, so 232 bytes are enough for every read below.
  if (superblock.size() < JournalDeviceAt + 4) return {};
  const auto little_endian = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    // Goes from the highest byte down: 53 EF in memory gives 0xEF, then 0xEF53.
    for (int byte = bytes - 1; byte >= 0; --byte)
      value = (value << 8U) | superblock[at + static_cast<std::size_t>(byte)];
    return value;
  };
  if (little_endian(MagicAt, 2) != Magic) return {};
  // A journal inode other than 0 means the journal lies inside this file system, so both
  // conditions are needed.
  const bool journal_elsewhere =
      (little_endian(CompatibleFeaturesAt, 4) & HasJournal) != 0 && little_endian(JournalInodeAt, 4) == 0;
  if (!journal_elsewhere) return {.known = true, .device = std::nullopt};
  // Written as the kernel encodes a device number in 32 bits.
  const std::uint32_t number = little_endian(JournalDeviceAt, 4);
  // The major is in bits 8 to 19; the minor is split between bits 0 to 7 and 20 to 31. 0x00100803
  // gives major 8 and minor 0x103, which is 259.
  return {.known = true, .device = makedev((number & 0xfff00U) >> 8U, (number & 0xffU) | ((number >> 12U) & 0xfff00U))};
}

JournalPlace ExternalJournalOf(SystemFacts& facts, dev_t device) {
  constexpr std::uint64_t SuperblockAt = 1024;
  constexpr std::size_t SuperblockSize = 1024;
  const std::string name = KernelName(facts, device);
  if (name.empty()) return {};
  // The file system's own sysfs folder tells whether it has a journal at all.
  if (ReadLine(facts, "/sys/fs/ext4/" + name + "/journal_task") == "<none>") {
    return {.known = true, .device = std::nullopt};
  }
  if (const std::optional<std::vector<unsigned char>> superblock =
          facts.ReadDevice(device, SuperblockAt, SuperblockSize)) {
    // Bytes that are no ext superblock don't end the search: the journal list below may still
    // answer.
    if (JournalPlace asked = JournalInSuperblock(*superblock); asked.known) return asked;
  }
  // A journal inside the file system is listed by its device and inode.
  for (const std::string& journal : facts.Entries("/proc/fs/jbd2")) {
    // The dash keeps "sda1" from matching the journal of "sda10".
    if (journal.starts_with(name + "-")) return {.known = true, .device = std::nullopt};
  }
  return {};
}

namespace {

std::vector<dev_t> BtrfsDevicesIn(SystemFacts& facts, const std::string& id) {
  const std::string directory = "/sys/fs/btrfs/" + id + "/devices/";
  std::vector<dev_t> devices;
  for (const std::string& name : facts.Entries(directory)) {
    // A member whose number cannot be read is left out, so the list may be shorter than the file
    // system's real set.
    if (const std::optional<dev_t> member = ParseDevice(ReadLine(facts, directory + name + "/dev"))) {
      devices.push_back(*member);
    }
  }
  return devices;
}

}  // namespace

std::vector<dev_t> BtrfsDevicesOf(SystemFacts& facts, const Location& where) {
  const std::optional<std::string> id = facts.BtrfsId(where);
  if (!id) return {};
  return BtrfsDevicesIn(facts, *id);
}

std::vector<dev_t> BtrfsDevicesWith(SystemFacts& facts, dev_t member) {
  for (const std::string& id : facts.Entries("/sys/fs/btrfs")) {
    std::vector<dev_t> devices = BtrfsDevicesIn(facts, id);
    if (std::ranges::find(devices, member) != devices.end()) return devices;
  }
  return {};
}

std::vector<Storage> FindLoopImages(SystemFacts& facts) {
  std::vector<Storage> images;
  for (const std::string& device : facts.Entries("/sys/block")) {
    const std::string sysfs = "/sys/block/" + device;
    // A loop device with nothing attached has no loop folder.
    if (!device.starts_with("loop") || !facts.Exists(sysfs + "/loop")) continue;
    const std::optional<dev_t> number = ParseDevice(ReadLine(facts, sysfs + "/dev"));
    if (const std::optional<LoopBacking> held = number ? facts.LoopDriver(*number) : std::nullopt) {
      // The driver's answer is final: where device_behind is not 0 no image is added, and the name
      // is not tried either.
      if (held->device_behind == 0) {
        images.push_back({.is_device = false, .volume = held->file_device, .file_high = 0, .file = held->file_inode});
      }
      continue;
    }
    const std::string name = LoopBackingName(facts, sysfs);
    // Reached only without an answer from the driver. The name is looked up now, so it gives
    // whatever file bears it at this moment.
    if (const std::optional<NodeFacts> file =
            name.empty() ? std::nullopt : facts.Node({.descriptor = -1, .name = name})) {
      images.push_back({.is_device = false, .volume = file->device, .file_high = 0, .file = file->inode});
    }
  }
  return images;
}

void MarkImagesOf(SystemFacts& facts, std::vector<Footing>& footing) {
  const std::vector<Storage> images = facts.LoopImages();
  for (Footing& place : footing) {
    // Places skipped here keep the image value they came with; the others have it overwritten,
    // with false as well as true.
    if (!place.whole || place.unknown || place.storage.is_device) continue;
    place.image =
        std::ranges::any_of(images, [&](const Storage& image) { return MayBeSameStorage(image, place.storage); });
  }
}
