#include "mount_facts.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <string_view>

#include "block_devices.h"
#include "file_io.h"

namespace {

// statmount(2) (Linux 6.8, the source since 6.13), declared here as older
// headers lack it: the fields of its reply that the walk reads.
constexpr long StatmountCall = 457;
constexpr std::uint64_t WantFileSystemType = 0x20;
constexpr std::uint64_t WantRoot = 0x08;
constexpr std::uint64_t WantPoint = 0x10;
constexpr std::uint64_t WantOptions = 0x80;
constexpr std::uint64_t WantSource = 0x200;
constexpr std::uint32_t FirstRequestSize = 24;

struct MountRequest {
  std::uint32_t size = FirstRequestSize;
  std::uint32_t spare = 0;
  std::uint64_t mount_id = 0;
  std::uint64_t wanted = 0;
};

struct MountReply {
  std::uint32_t size;
  std::uint32_t options;
  std::uint64_t told;
  std::uint32_t device_major;
  std::uint32_t device_minor;
  std::uint64_t magic;
  std::uint32_t flags;
  std::uint32_t type;
  std::uint64_t mount_id;
  std::uint64_t parent_id;
  std::uint32_t old_id;
  std::uint32_t old_parent_id;
  std::uint64_t attributes;
  std::uint64_t propagation;
  std::uint64_t peer_group;
  std::uint64_t master;
  std::uint64_t propagate_from;
  std::uint32_t root;
  std::uint32_t point;
  std::uint64_t namespace_id;
  std::uint32_t subtype;
  std::uint32_t source;
  std::array<std::uint32_t, 96> rest;
};
static_assert(sizeof(MountReply) == 512);

// Room for the reply's strings: an overlay's options may name many layers.
constexpr std::size_t ReplyRoom = std::size_t{64} * 1024;

std::optional<MountFacts> AskedOfTheKernel(std::uint64_t unique_id) {
  static_assert(alignof(MountReply) <= alignof(std::max_align_t));
  std::vector<std::max_align_t> room(ReplyRoom / sizeof(std::max_align_t));
  MountRequest request{.mount_id = unique_id,
                       .wanted = WantFileSystemType | WantRoot | WantPoint | WantOptions | WantSource};
  if (::syscall(StatmountCall, &request, room.data(), ReplyRoom, 0) != 0) return std::nullopt;
  MountReply reply{};
  std::copy_n(reinterpret_cast<const char*>(room.data()), sizeof reply, reinterpret_cast<char*>(&reply));
  const char* strings = reinterpret_cast<const char*>(room.data()) + sizeof reply;
  const auto text = [&](std::uint64_t bit, std::uint32_t at) {
    return (reply.told & bit) != 0 && at < ReplyRoom - sizeof reply ? std::string(strings + at) : std::string();
  };
  // The type and the mount's place are what every answer holds; without the
  // source (a kernel before 6.13) the table is asked instead.
  if ((reply.told & (WantFileSystemType | WantPoint | WantSource)) != (WantFileSystemType | WantPoint | WantSource)) {
    return std::nullopt;
  }
  return MountFacts{.type = text(WantFileSystemType, reply.type),
                    .source = text(WantSource, reply.source),
                    .root = text(WantRoot, reply.root),
                    .point = text(WantPoint, reply.point),
                    .options = text(WantOptions, reply.options)};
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

// The mount table, read once: it is the same for every file of the run.
const std::string& MountTable() {
  static const std::string table = ReadWholeFile("/proc/self/mountinfo");
  return table;
}

}  // namespace

std::optional<MountFacts> MountInTable(std::string_view table, const MountKey& key) {
  for (std::size_t start = 0; start < table.size();) {
    const std::size_t end = std::min(table.find('\n', start), table.size());
    const std::vector<std::string_view> fields = FieldsOf(table.substr(start, end - start));
    start = end + 1;
    std::uint64_t id = 0;
    const std::optional<dev_t> device = fields.size() > 4 ? ParseDevice(std::string(fields[2])) : std::nullopt;
    if (!device || std::sscanf(std::string(fields[0]).c_str(), "%" SCNu64, &id) != 1) continue;
    if (key.table_id ? id != *key.table_id : *device != key.device) continue;
    const auto separator = std::find(fields.begin() + 5, fields.end(), "-");
    if (fields.end() - separator < 4) return std::nullopt;
    return MountFacts{.type = std::string(*(separator + 1)),
                      .source = Unescaped(std::string(*(separator + 2))),
                      .root = Unescaped(std::string(fields[3])),
                      .point = Unescaped(std::string(fields[4])),
                      .options = std::string(*(separator + 3))};
  }
  return std::nullopt;
}

std::optional<MountFacts> MountOf(const MountKey& key) {
  if (key.unique_id) {
    if (std::optional<MountFacts> asked = AskedOfTheKernel(*key.unique_id)) return asked;
  }
  return MountInTable(MountTable(), key);
}

std::string Unescaped(const std::string& field) {
  const auto is_octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
  std::string text;
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] == '\\' && is_octal(at + 1) && is_octal(at + 2) && is_octal(at + 3)) {
      const auto digit = [&](std::size_t i) { return static_cast<unsigned>(field[at + i] - '0'); };
      text += static_cast<char>((digit(1) << 6U) | (digit(2) << 3U) | digit(3));
      at += 3;
    } else {
      text += field[at];
    }
  }
  return text;
}

std::vector<std::string> OptionValues(const std::string& options, const std::string& key) {
  // A comma or a colon inside a name is written escaped, so every one seen
  // here separates two options, or two names of one value.
  std::vector<std::string> values;
  const std::string wanted = key + "=";
  for (std::size_t start = 0; start <= options.size();) {
    const std::size_t end = std::min(options.find(',', start), options.size());
    const std::string option = options.substr(start, end - start);
    start = end + 1;
    if (!option.starts_with(wanted)) continue;
    for (std::size_t name = wanted.size(); name <= option.size();) {
      const std::size_t name_end = std::min(option.find(':', name), option.size());
      if (name_end > name) values.push_back(Unescaped(option.substr(name, name_end - name)));
      name = name_end + 1;
    }
  }
  return values;
}
