#include "recorded_machine.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "block_devices.h"
#include "fuse_servers.h"
#include "gtest/gtest.h"
#include "test_files.h"
#include "walk.h"
#include "writes_into.h"

namespace {

// Splits at runs of white space, so indentation and double spaces give no empty words, and a blank
// line gives an empty vector.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream words(line);
  std::vector<std::string> found;
  for (std::string word; words >> word;) found.push_back(word);
  return found;
}

// An unknown kind fails the test without stopping it, and the 0 returned has none of the file type
// bits above.
mode_t KindNamed(const std::string& kind) {
  if (kind == "file") return S_IFREG | 0644;
  if (kind == "dir") return S_IFDIR | 0755;
  if (kind == "block") return S_IFBLK | 0660;
  if (kind == "char") return S_IFCHR | 0666;
  if (kind == "fifo") return S_IFIFO | 0644;
  ADD_FAILURE() << "no kind " << kind;
  return 0;
}

// A number that cannot be parsed fails the test but lets loading go on, with device 0 in its
// place.
dev_t DeviceNamed(const std::string& text) {
  const std::optional<dev_t> device = ParseDevice(text);
  if (!device) ADD_FAILURE() << "no device number " << text;
  return device.value_or(0);
}

// The value of "key=VALUE" in word.
std::string ValueOf(const std::string& word, const std::string& key) {
  if (!word.starts_with(key + "=")) ADD_FAILURE() << "expected " << key << "= in " << word;
  return word.substr(word.find('=') + 1);
}

// "loop DEVICE file=MAJOR:MINOR:INODE behind=MAJOR:MINOR offset=N limit=N"
LoopBacking LoopNamed(const std::vector<std::string>& words) {
  const std::string file = ValueOf(words[2], "file");
  const std::size_t inode_at = file.find_last_of(':');
  return {.file_device = DeviceNamed(file.substr(0, inode_at)),
          .file_inode = std::stoull(file.substr(inode_at + 1)),
          .device_behind = DeviceNamed(ValueOf(words[3], "behind")),
          .offset = std::stoull(ValueOf(words[4], "offset")),
          .size_limit = std::stoull(ValueOf(words[5], "limit"))};
}

// The folder path is in, "/" for what lies at the top.
std::string FolderOf(const std::string& path) {
  // "/sys/dev" has its last slash at 4 and gives "/sys"; "/sys" has it at 0 and gives "/", not an
  // empty string.
  const std::size_t slash = path.find_last_of('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

}  // namespace

RecordedMachine RecordedMachine::FromFile(const std::string& path) { return {ReadFile(path), path}; }

RecordedMachine::RecordedMachine(const std::string& text, const std::string& origin) {
  std::istringstream lines(text);
  bool in_table = false;
  for (std::string line; std::getline(lines, line);) {
    if (in_table) {
      if (line == "end") {
        in_table = false;
      } else {
        mount_table_ += line + "\n";
      }
      continue;
    }
    const std::vector<std::string> words = Words(line);
    if (words.empty() || words[0].starts_with('#')) continue;
    if (words[0] == "mountinfo") {
      in_table = true;
    } else if (words[0] == "node" && words.size() >= 5) {
      RecordedNode node{.facts = {.mode = KindNamed(words[2]),
                                  .device = DeviceNamed(words[3]),
                                  .inode = std::stoull(words[4]),
                                  .rdev = 0,
                                  .size = 0},
                        .mount = std::nullopt};
      for (std::size_t at = 5; at < words.size(); ++at) {
        if (words[at].starts_with("rdev=")) node.facts.rdev = DeviceNamed(words[at].substr(5));
        if (words[at].starts_with("mount=")) node.mount = std::stoull(words[at].substr(6));
        if (words[at].starts_with("links=")) node.facts.links = std::stoull(words[at].substr(6));
        if (words[at].starts_with("size=")) node.facts.size = std::stoll(words[at].substr(5));
      }
      nodes_[words[1]] = node;
    } else if (words[0] == "text" && words.size() >= 3 && words[2] == "=") {
      const std::size_t equals = line.find(" = ");
      texts_[words[1]] = line.substr(equals + 3) + "\n";
    } else if (words[0] == "link" && words.size() == 3) {
      links_[words[1]] = words[2];
    } else if (words[0] == "dir" && words.size() == 2) {
      folders_.insert(words[1]);
    } else if (words[0] == "space" && (words.size() == 5 || words.size() == 6)) {
      spaces_[DeviceNamed(words[1])] = {.block_size = std::stoull(words[2]),
                                        .blocks = std::stoull(words[3]),
                                        .files = std::stoull(words[4]),
                                        .id = words.size() == 6 ? std::stoull(words[5], nullptr, 16) : 0};
    } else if (words[0] == "btrfs" && words.size() == 3) {
      btrfs_ids_[DeviceNamed(words[1])] = words[2];
    } else if (words[0] == "loop" && words.size() == 6) {
      loops_[DeviceNamed(words[1])] = LoopNamed(words);
    } else if (words[0] == "dmtable" && words.size() >= 3 && words[2] == "=") {
      mapper_tables_[DeviceNamed(words[1])] += line.substr(line.find(" = ") + 3) + "\n";
    } else if (words[0] == "attr" && words.size() == 4) {
      std::string value;
      for (std::size_t digit = 0; digit + 1 < words[3].size(); digit += 2) {
        value.push_back(static_cast<char>(std::stoul(words[3].substr(digit, 2), nullptr, 16)));
      }
      attributes_[{words[1], words[2]}] = value;
    } else if (words[0] == "bytes" && words.size() >= 4) {
      device_bytes_[DeviceNamed(words[1])] = BytesNamed(words);
    } else {
      ADD_FAILURE() << origin << ": cannot read the line \"" << line << "\"";
    }
  }
}

// parts holds what is resolved, rest what is still to come, its next part at the back. With
// /sys/class/block/sda linked to ../../devices/sda, /sys/class/block/sda/size goes up from
// /sys/class/block to /sys and ends as /sys/devices/sda/size.
std::string RecordedMachine::Resolved(const std::string& path) const {
  std::vector<std::string> parts;
  std::vector<std::string> rest;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at) rest.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  std::reverse(rest.begin(), rest.end());
  // Each part in turn: a link's target takes its place, from the folder the link is in.
  for (int hops = 0; !rest.empty() && hops < 100; ++hops) {
    // A turn takes one part, plain or link, so the bound of 100 counts both; it is what ends a
    // link that leads to itself.
    const std::string part = rest.back();
    rest.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    std::string here;
    for (const std::string& done : parts) here += "/" + done;
    here += "/" + part;
    // Looked up by the path as resolved so far, so a link line must name the link's own place, not
    // a road through another link.
    const auto link = links_.find(here);
    if (link == links_.end()) {
      parts.push_back(part);
      continue;
    }
    const std::string& target = link->second;
    // A relative target goes on from the link's folder, which parts still holds because the link's
    // own name was not added.
    if (target.starts_with('/')) parts.clear();
    std::vector<std::string> target_parts;
    for (std::size_t at = 0; at < target.size();) {
      const std::size_t end = std::min(target.find('/', at), target.size());
      if (end > at) target_parts.push_back(target.substr(at, end - at));
      at = end + 1;
    }
    rest.insert(rest.end(), target_parts.rbegin(), target_parts.rend());
  }
  std::string resolved;
  for (const std::string& part : parts) resolved += "/" + part;
  return resolved.empty() ? "/" : resolved;
}

const RecordedMachine::RecordedNode* RecordedMachine::Find(const Location& where) const {
  if (where.descriptor >= 0) return nullptr;
  auto found = nodes_.find(where.name);
  // A name that no node has may be a link to one, as a process's working folder is.
  if (found == nodes_.end() && !where.name.empty()) found = nodes_.find(Resolved(where.name));
  return found != nodes_.end() ? &found->second : nullptr;
}

std::optional<NodeFacts> RecordedMachine::Node(const Location& where) {
  const RecordedNode* node = Find(where);
  if (!node) return std::nullopt;
  return node->facts;
}

// What kind of file system a file is on, the walk reads from its mount's type.
RecordedMachine::RecordedBytes RecordedMachine::BytesNamed(const std::vector<std::string>& words) {
  RecordedBytes recorded{.offset = std::stoull(words[2]),
                         .bytes = std::vector<unsigned char>(static_cast<std::size_t>(std::stoull(words[3])))};
  for (std::size_t at = 4; at < words.size(); ++at) {
    const std::size_t equals = words[at].find('=');
    auto place = static_cast<std::size_t>(std::stoull(words[at].substr(0, equals)));
    const std::string hex = words[at].substr(equals + 1);
    for (std::size_t digit = 0; digit + 1 < hex.size() && place < recorded.bytes.size(); digit += 2, ++place) {
      recorded.bytes[place] = static_cast<unsigned char>(std::stoul(hex.substr(digit, 2), nullptr, 16));
    }
  }
  return recorded;
}

// What kind of file system a file is on, the walk reads from its mount's type.
std::optional<std::uint64_t> RecordedMachine::FileSystemMagic(const Location& /*where*/) { return std::nullopt; }

std::optional<SpaceFacts> RecordedMachine::Space(const Location& where) {
  const RecordedNode* node = Find(where);
  const auto space = node ? spaces_.find(node->facts.device) : spaces_.end();
  if (space == spaces_.end()) return std::nullopt;
  return space->second;
}

std::optional<std::string> RecordedMachine::FullName(const Location& where) {
  if (!Find(where)) return std::nullopt;
  return Resolved(where.name);
}

// Without a recorded node or its mount= word, the device number is the one fact handed on to
// search the table by.
std::optional<MountFacts> RecordedMachine::Mount(const Location& where, dev_t device) {
  const RecordedNode* node = Find(where);
  return MountInTable(mount_table_,
                      {.id = node ? node->mount : std::nullopt, .device = device, .full_name = std::nullopt});
}

std::optional<std::uint64_t> RecordedMachine::MountId(const Location& where) {
  const RecordedNode* node = Find(where);
  if (!node) return std::nullopt;
  return node->mount;
}

std::optional<std::string> RecordedMachine::Attribute(const std::string& name, const std::string& attribute) {
  const auto value = attributes_.find({name, attribute});
  if (value == attributes_.end()) return std::nullopt;
  return value->second;
}

std::optional<std::string> RecordedMachine::ReadText(const std::string& path) {
  const auto text = texts_.find(Resolved(path));
  if (text == texts_.end()) return std::nullopt;
  return text->second;
}

std::vector<std::string> RecordedMachine::Entries(const std::string& folder) {
  const std::string resolved = Resolved(folder);
  std::set<std::string> names;
  const auto add_below = [&](const std::string& path) {
    // Also what lies deeper, by the name just below the folder on its path.
    if (!path.starts_with(resolved + "/")) return;
    const std::string below = path.substr(resolved.size() + 1);
    names.insert(below.substr(0, below.find('/')));
  };
  for (const auto& [path, text] : texts_) add_below(path);
  for (const auto& [path, target] : links_) add_below(path);
  for (const std::string& path : folders_) add_below(path);
  // A process's descriptors are recorded as nodes.
  for (const auto& [path, node] : nodes_) add_below(path);
  return {names.begin(), names.end()};
}

// Resolves just the folder, since resolving the whole path would follow the very link whose target
// is asked for.
std::optional<std::string> RecordedMachine::LinkTarget(const std::string& path) {
  const auto link = links_.find(Resolved(FolderOf(path)) + "/" + path.substr(path.find_last_of('/') + 1));
  if (link == links_.end()) return std::nullopt;
  return link->second;
}

// A folder needs no line of its own when something recorded lies below it; names from node lines
// do not count here.
bool RecordedMachine::Exists(const std::string& path) {
  const std::string resolved = Resolved(path);
  if (texts_.contains(resolved) || folders_.contains(resolved)) return true;
  return !Entries(resolved).empty();
}

std::optional<std::string> RecordedMachine::DeviceMapperTable(dev_t device) {
  const auto table = mapper_tables_.find(device);
  if (table == mapper_tables_.end()) return std::nullopt;
  return table->second;
}

std::optional<LoopBacking> RecordedMachine::LoopDriver(dev_t device) {
  const auto loop = loops_.find(device);
  if (loop == loops_.end()) return std::nullopt;
  return loop->second;
}

std::optional<std::vector<unsigned char>> RecordedMachine::ReadDevice(dev_t device, std::uint64_t offset,
                                                                      std::size_t length) {
  const auto recorded = device_bytes_.find(device);
  if (recorded == device_bytes_.end()) return std::nullopt;
  const RecordedBytes& bytes = recorded->second;
  if (offset < bytes.offset || offset - bytes.offset > bytes.bytes.size() ||
      length > bytes.bytes.size() - (offset - bytes.offset)) {
    return std::nullopt;
  }
  const auto from = bytes.bytes.begin() + static_cast<std::ptrdiff_t>(offset - bytes.offset);
  return std::vector<unsigned char>(from, from + static_cast<std::ptrdiff_t>(length));
}

std::optional<std::string> RecordedMachine::BtrfsId(const Location& where) {
  const RecordedNode* node = Find(where);
  const auto id = node ? btrfs_ids_.find(node->facts.device) : btrfs_ids_.end();
  if (id == btrfs_ids_.end()) return std::nullopt;
  return id->second;
}

std::vector<std::string> RecordedMachine::OpenDescriptorsOf(dev_t device) {
  std::vector<std::string> descriptors;
  for (const auto& [name, node] : nodes_) {
    if (name.starts_with("/proc/") && name.find("/fd/") != std::string::npos && S_ISCHR(node.facts.mode) &&
        node.facts.rdev == device) {
      descriptors.push_back(name);
    }
  }
  return descriptors;
}

std::vector<FuseServer> RecordedMachine::FuseServers() { return FindFuseServers(*this); }

std::vector<Storage> RecordedMachine::LoopImages() { return FindLoopImages(*this); }

bool RefusedOn(SystemFacts& machine, const std::string& source, const std::string& destination) {
  CopyFootings footings{.source = WalkName(machine, source), .destination = WalkName(machine, destination)};
  if (footings.destination.empty()) footings.destination = WalkNewFile(machine, destination);
  return DestinationIsSource(source, destination, footings,
                             [&](std::vector<Footing>& footing) { MarkImagesOf(machine, footing); });
}
