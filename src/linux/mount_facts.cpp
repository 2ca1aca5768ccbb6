#include "mount_facts.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "block_devices.h"

namespace {

// The fields of a line, split at every blank: the kernel writes exactly one
// between fields and escapes any inside a name, so an empty field is kept.
std::vector<std::string_view> FieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  for (std::size_t at = 0;;) {
    const std::size_t end = line.find(' ', at);
    fields.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return fields;
    at = end + 1;
  }
}

// The reply's fixed part, as the kernel lays it out before its strings.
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
  std::uint32_t option_count;
  std::uint32_t option_array;
  std::uint32_t security_option_count;
  std::uint32_t security_option_array;
  std::uint64_t supported;
  std::uint32_t rest[90];
};
static_assert(sizeof(MountReply) == StatmountFixedSize);

constexpr std::uint64_t ToldRoot = 0x08;
constexpr std::uint64_t ToldPoint = 0x10;
constexpr std::uint64_t ToldType = 0x20;
constexpr std::uint64_t ToldOptions = 0x80;
constexpr std::uint64_t ToldSource = 0x200;
constexpr std::uint64_t ToldSupported = 0x1000;

// Splits a colon-separated list of names in which a backslash escapes the
// next character, undoing those escapes. An empty name (of "::") is kept.
std::vector<std::string> ColonSeparated(const std::string& list) {
  std::vector<std::string> names(1);
  for (std::size_t at = 0; at < list.size(); ++at) {
    if (list[at] == '\\' && at + 1 < list.size()) {
      names.back() += list[++at];
    } else if (list[at] == ':') {
      names.emplace_back();
    } else {
      names.back() += list[at];
    }
  }
  return names;
}

// The values of every option key in options, each unescaped, in order.
std::vector<std::string> RawValues(const std::string& options, const std::string& key) {
  // A comma inside a value is written escaped, so every one seen here
  // separates two options.
  std::vector<std::string> values;
  const std::string wanted = key + "=";
  for (std::size_t start = 0; start <= options.size();) {
    const std::size_t end = std::min(options.find(',', start), options.size());
    const std::string_view option = std::string_view(options).substr(start, end - start);
    start = end + 1;
    if (option.starts_with(wanted)) values.push_back(Unescaped(option.substr(wanted.size())));
  }
  return values;
}

}  // namespace

std::optional<MountFacts> MountInTable(std::string_view table, const TableKey& key) {
  struct Line {
    std::uint64_t id;
    std::uint64_t parent;
    dev_t device;
    MountFacts mount;
  };
  std::vector<Line> lines;
  for (std::size_t start = 0; start < table.size();) {
    const std::size_t end = std::min(table.find('\n', start), table.size());
    const std::vector<std::string_view> fields = FieldsOf(table.substr(start, end - start));
    start = end + 1;
    if (fields.size() < 6) continue;
    const std::optional<std::uint64_t> id = DecimalNumber(fields[0]);
    const std::optional<std::uint64_t> parent = DecimalNumber(fields[1]);
    const std::optional<dev_t> device = ParseDevice(fields[2]);
    if (!id || !parent || !device) continue;
    if (key.id && *id != *key.id) continue;
    const auto separator = std::find(fields.begin() + 6, fields.end(), "-");
    if (fields.end() - separator < 4) {
      if (key.id) return std::nullopt;
      continue;
    }
    MountFacts mount{.type = Unescaped(*(separator + 1)),
                     .source = Unescaped(*(separator + 2)),
                     .root = Unescaped(fields[3]),
                     .point = Unescaped(fields[4]),
                     .options = std::string(*(separator + 3))};
    if (key.id) return mount;
    lines.push_back({*id, *parent, *device, std::move(mount)});
  }
  if (key.full_name) {
    // The deepest point that holds the name, its device's first. Of mounts
    // on one point the one seen there is on top: no other there is mounted
    // on it, whichever came last (one may be slid beneath another).
    const auto holds = [&](const std::string& point) {
      return point == "/" || *key.full_name == point ||
             (key.full_name->starts_with(point) && (*key.full_name)[point.size()] == '/');
    };
    for (const bool of_device : {true, false}) {
      const auto candidate = [&](const Line& line) {
        return (!of_device || line.device == key.device) && holds(line.mount.point);
      };
      const Line* found = nullptr;
      for (const Line& line : lines) {
        if (!candidate(line)) continue;
        const bool below_another = std::ranges::any_of(lines, [&](const Line& other) {
          return &other != &line && candidate(other) && other.parent == line.id &&
                 other.mount.point == line.mount.point;
        });
        if (below_another) continue;
        if (found == nullptr || line.mount.point.size() >= found->mount.point.size()) found = &line;
      }
      if (found != nullptr) return found->mount;
    }
  }
  for (const Line& line : lines) {
    if (line.device == key.device) return line.mount;
  }
  return std::nullopt;
}

std::optional<MountFacts> MountInReply(std::span<const std::byte> reply) {
  MountReply fixed{};
  if (reply.size() < sizeof fixed) return std::nullopt;
  std::memcpy(&fixed, reply.data(), sizeof fixed);
  // The strings lie after the fixed part, within the size the reply tells
  // and the bytes it fills, whichever is less; a size smaller than the
  // fixed part leaves none.
  const std::size_t told_size = std::min<std::size_t>(fixed.size, reply.size());
  const std::span<const std::byte> strings =
      told_size > sizeof fixed ? reply.subspan(sizeof fixed, told_size - sizeof fixed) : std::span<const std::byte>();
  bool whole = true;
  const auto text = [&](std::uint64_t bit, std::uint32_t at) -> std::string {
    if ((fixed.told & bit) == 0) return {};
    const std::span<const std::byte> rest = at < strings.size() ? strings.subspan(at) : std::span<const std::byte>();
    const auto end = std::find(rest.begin(), rest.end(), std::byte{0});
    if (end == rest.end()) {
      whole = false;
      return {};
    }
    return {reinterpret_cast<const char*>(rest.data()), static_cast<std::size_t>(end - rest.begin())};
  };
  if ((fixed.told & (ToldType | ToldPoint)) != (ToldType | ToldPoint)) return std::nullopt;
  // A kernel that tells what it supports and knows the source leaves it out
  // only where it is empty; one that does not tell may not know it.
  const bool knows_source = (fixed.told & ToldSupported) != 0 && (fixed.supported & ToldSource) != 0;
  if ((fixed.told & ToldSource) == 0 && !knows_source) return std::nullopt;
  MountFacts mount{.type = text(ToldType, fixed.type),
                   .source = text(ToldSource, fixed.source),
                   .root = (fixed.told & ToldRoot) != 0 ? text(ToldRoot, fixed.root) : std::string(1, '/'),
                   .point = text(ToldPoint, fixed.point),
                   .options = text(ToldOptions, fixed.options)};
  if (!whole) return std::nullopt;
  return mount;
}

std::optional<std::uint64_t> MagicInReply(std::span<const std::byte> reply) {
  MountReply fixed{};
  if (reply.size() < sizeof fixed) return std::nullopt;
  std::memcpy(&fixed, reply.data(), sizeof fixed);
  if ((fixed.told & StatmountSuperBlock) == 0) return std::nullopt;
  return fixed.magic;
}

std::vector<std::string> OptionValues(const std::string& options, const std::string& key) {
  std::vector<std::string> values;
  for (const std::string& value : RawValues(options, key)) {
    if (!value.empty()) values.push_back(value);
  }
  return values;
}

OverlayLayers LayersOf(const std::string& options) {
  OverlayLayers layers;
  for (const std::string& upper : OptionValues(options, "upperdir")) layers.upper = upper;
  // The kernel keeps the list as it was given, escapes and all, and the
  // table escapes only its backslashes: "c\134:d" is the one name "c:d".
  for (const std::string& list : OptionValues(options, "lowerdir")) {
    bool data_only = false;
    for (std::string& name : ColonSeparated(list)) {
      if (name.empty()) {
        data_only = true;
      } else {
        (data_only ? layers.data : layers.lower).push_back(std::move(name));
      }
    }
  }
  for (const std::string& name : OptionValues(options, "lowerdir+")) layers.lower.push_back(name);
  for (const std::string& name : OptionValues(options, "datadir+")) layers.data.push_back(name);
  return layers;
}

std::optional<bool> OptionIs(const std::string& options, const std::string& key, const std::string& value) {
  const std::vector<std::string> values = RawValues(options, key);
  if (values.empty()) return std::nullopt;
  return values.back() == value;
}

std::string Unescaped(std::string_view field) {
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
