#include "overlay.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

Location Named(const std::string& name) { return {.descriptor = -1, .name = name}; }

std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Whether the overlay records what it did, so that a file may be kept in a
// layer under another path than its own: folders renamed (redirect_dir=on),
// or metadata copied up alone (metacopy=on), by its options or, where they
// do not say, by the module's default; taken to where it cannot be read.
bool Records(SystemFacts& facts, const std::string& options, const std::string& key) {
  if (const std::optional<bool> set = OptionIs(options, key, "on")) return *set;
  const std::optional<std::string> default_value = facts.ReadText("/sys/module/overlay/parameters/" + key);
  return !default_value || !default_value->starts_with('N');
}

// A name that leads to a folder from wherever it is asked: an absolute one.
bool UsableLayerName(SystemFacts& facts, const std::string& name) {
  if (!name.starts_with('/')) return false;
  const std::optional<NodeFacts> folder = facts.Node(Named(name));
  return folder && S_ISDIR(folder->mode);
}

// An overlay attribute of a file in a layer, as the overlay writes it, in
// the trusted or (mounted with userxattr) the user space.
std::optional<std::string> OverlayAttribute(SystemFacts& facts, const std::string& name, const char* attribute) {
  for (const std::string space : {"trusted.overlay.", "user.overlay."}) {
    if (std::optional<std::string> value = facts.Attribute(name, space + attribute)) return value;
  }
  return std::nullopt;
}

// Where path is found in the upper layer: how much of it is there, and
// where each folder of it that was renamed came from.
struct UpperLookup {
  bool found = false;
  std::string deepest = "/";  // the longest part of path there
  std::string lower_path;     // path as the lower layers hold it
  bool data_below = false;    // only its metadata was copied up
};

UpperLookup LookUpInUpper(SystemFacts& facts, const std::string& upper, const std::string& path) {
  UpperLookup lookup{.found = true, .deepest = "/", .lower_path = {}, .data_below = false};
  std::string deepest;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at + 1), path.size());
    const std::string part = path.substr(at, end - at);
    at = end;
    if (part == "/") continue;
    lookup.lower_path += part;
    const std::string name = std::string(upper).append(deepest).append(part);
    if (!facts.Node(Named(name))) {
      lookup.found = false;
      break;
    }
    deepest += part;
    if (const std::optional<std::string> redirect = OverlayAttribute(facts, name, "redirect")) {
      lookup.lower_path = redirect->starts_with('/') ? *redirect : Parent(lookup.lower_path) + "/" + *redirect;
    }
    lookup.data_below = end == path.size() && OverlayAttribute(facts, name, "metacopy").has_value();
  }
  lookup.lower_path += path.substr(at);
  if (!deepest.empty()) lookup.deepest = deepest;
  return lookup;
}

// The overlay's root holds the upper layer's root folder, with its inode,
// where every layer is on one file system. Where a lower layer is on
// another, the root's inode is the overlay's own, and meets a folder's of
// the upper file system only by chance.
bool RootIsUpper(SystemFacts& facts, const MountFacts& mount, const std::string& upper,
                 const std::vector<std::string>& lower) {
  const std::optional<NodeFacts> root = facts.Node(Named(mount.point));
  const std::optional<NodeFacts> upper_root = facts.Node(Named(mount.root == "/" ? upper : upper + mount.root));
  if (!root || !upper_root || root->inode != upper_root->inode) return false;
  return std::ranges::none_of(lower, [&](const std::string& layer) {
    const std::optional<NodeFacts> folder = layer.starts_with('/') ? facts.Node(Named(layer)) : std::nullopt;
    return folder && folder->device != upper_root->device;
  });
}

// An overlay with a persistent UUID keeps it on its upper layer's root
// folder and makes its file system's ID of it, as ext4 makes its own of
// its UUID: the folder that holds the UUID of the overlay's ID is its upper
// layer, though the overlay's root has its own inode, as it has where its
// layers lie on different file systems.
bool HoldsTheOverlaysId(SystemFacts& facts, const std::string& upper, const SpaceFacts& overlay) {
  const std::optional<std::string> uuid = OverlayAttribute(facts, upper, "uuid");
  constexpr std::size_t UuidBytes = 16;
  if (!uuid || uuid->size() != UuidBytes) return false;
  std::uint64_t id = 0;
  // Its two halves as little-endian numbers, one laid over the other.
  for (std::size_t at = 0; at < UuidBytes; ++at) {
    id ^= std::uint64_t{static_cast<unsigned char>((*uuid)[at])} << (8U * (at % 8));
  }
  return id != 0 && id == overlay.id;
}

}  // namespace

std::optional<std::string> PathBelowMount(const std::string& full, const MountFacts& mount) {
  std::string below;
  if (mount.point == "/") {
    below = full;
  } else if (full == mount.point) {
    below = "/";
  } else if (full.starts_with(mount.point) && full[mount.point.size()] == '/') {
    below = full.substr(mount.point.size());
  } else {
    return std::nullopt;
  }
  if (mount.root == "/" || mount.root.empty()) return below;
  return below == "/" ? mount.root : mount.root + below;
}

std::optional<std::string> PathInFileSystem(SystemFacts& facts, const Location& where, dev_t device) {
  const std::optional<std::string> full = facts.FullName(where);
  if (!full) return std::nullopt;
  if (const std::optional<MountFacts> mount = facts.Mount(where, device)) {
    if (std::optional<std::string> path = PathBelowMount(*full, *mount)) return path;
  }
  // On the mount of the root folder, which a chroot's table does not show
  // (where it may still be matched by its device to another mount of its
  // file system): the path from that folder. That mount is told by its ID,
  // or, where the system tells none (qemu-user before 8.0), by the root
  // folder's device.
  const std::optional<std::uint64_t> mount_id = facts.MountId(where);
  const std::optional<std::uint64_t> root_mount_id = facts.MountId(Named("/"));
  if (mount_id && root_mount_id) {
    if (*mount_id != *root_mount_id) return std::nullopt;
  } else if (const std::optional<NodeFacts> root = facts.Node(Named("/")); !root || root->device != device) {
    return std::nullopt;
  }
  return std::string(FromUnseenRoot) + full->substr(1);
}

std::string JoinPath(const std::string& folder, const std::string& leaf) {
  return folder.ends_with('/') ? folder + leaf : folder + "/" + leaf;
}

namespace {

// A path inside the overlay, as a layer holds it below its folder.
std::string InLayer(const std::string& layer, const std::string& inner) { return inner == "/" ? layer : layer + inner; }

// What the upper layer holds of a path, and whether the layer is shown to
// be the overlay's.
struct UpperShown {
  UpperLookup lookup;
  bool shown = false;
};

// The places an overlay file rests on, found layer by layer (see ShowOverlayFile).
class OverlayFile {
 public:
  OverlayFile(SystemFacts& facts, const NodeFacts& file, const MountFacts& mount, const std::string& path,
              const std::optional<std::string>& leaf)
      : facts_(facts),
        file_(file),
        mount_(mount),
        path_(path),
        leaf_(leaf),
        target_(leaf ? JoinPath(path, *leaf) : path),
        confinable_(!Records(facts, mount.options, "redirect_dir") && !Records(facts, mount.options, "metacopy")) {}

  std::vector<LayerPlace> Places() {
    const OverlayLayers layers = LayersOf(mount_.options);
    const UpperShown upper = layers.upper ? Upper(*layers.upper, layers.lower) : NothingInUpper();
    // A file still to be made is made in the upper layer alone.
    if (leaf_ || (upper.lookup.found && !upper.lookup.data_below)) return places_;
    Lower(layers, upper);
    return places_;
  }

 private:
  // A file of the overlay's path in a layer that no name shows, bounded to
  // one of that path where the overlay keeps every file at its own path.
  LayerPlace UnknownAt(Reach reach, std::optional<std::uint64_t> volume) const {
    LayerPlace place{.name = {}, .reach = reach, .path = std::nullopt, .unknown = Bound{}};
    if (confinable_) {
      place.unknown = Bound{.kind = Bound::Kind::FileOfPath,
                            .path_end = target_,
                            .volume = volume,
                            .folder = {},
                            .directly = false,
                            .to_be_made = false};
    }
    return place;
  }

  // What an overlay without an upper layer, or one not looked into, holds.
  UpperShown NothingInUpper() const {
    return {.lookup = {.found = false, .deepest = "/", .lower_path = path_, .data_below = false}, .shown = false};
  }

  UpperShown Upper(const std::string& name, const std::vector<std::string>& lower) {
    UpperShown upper = NothingInUpper();
    const bool usable = UsableLayerName(facts_, name);
    if (usable) upper.lookup = LookUpInUpper(facts_, name, path_);
    const std::optional<NodeFacts> found =
        usable && upper.lookup.found ? facts_.Node(Named(InLayer(name, path_))) : std::nullopt;
    const std::optional<SpaceFacts> overlay_space = facts_.Space(Named(mount_.point));
    const std::optional<SpaceFacts> upper_space = usable ? facts_.Space(Named(name)) : std::nullopt;
    const bool same_space = overlay_space && upper_space && SameTotals(*overlay_space, *upper_space);
    upper.shown = same_space && (RootIsUpper(facts_, mount_, name, lower) || (found && found->inode == file_.inode) ||
                                 HoldsTheOverlaysId(facts_, name, *overlay_space));
    const std::optional<std::string> upper_path =
        usable ? PathInFileSystem(facts_, Named(name), facts_.Node(Named(name))->device) : std::nullopt;
    if (upper.lookup.found) {
      places_.push_back({.name = InLayer(name, path_),
                         .reach = Reach::ReadAndWritten,
                         .path = leaf_ && upper_path
                                     ? std::optional<std::string>(JoinPath(InLayer(*upper_path, path_), *leaf_))
                                     : std::nullopt,
                         .unknown = std::nullopt});
    }
    if (!upper.shown) {
      places_.push_back(
          UnknownAt(Reach::ReadAndWritten,
                    same_space ? std::optional<std::uint64_t>(facts_.Node(Named(name))->device) : std::nullopt));
    } else if (!upper.lookup.found) {
      // A write copies the file up into the deepest folder of its path that
      // the upper layer has; it makes there the file of its path.
      const dev_t upper_device = facts_.Node(Named(name))->device;
      places_.push_back({.name = InLayer(name, upper.lookup.deepest),
                         .reach = Reach::CopyUp,
                         .path = std::nullopt,
                         .unknown = Bound{.kind = Bound::Kind::FileOfPath,
                                          .path_end = target_,
                                          .volume = upper_device,
                                          .folder = upper_path.value_or(""),
                                          .directly = upper_path.has_value(),
                                          .to_be_made = true}});
    }
    return upper;
  }

  // The lower layers from the top, and, past a metadata-only copy whose
  // redirect is absolute, the layers that hold only data. The chain of
  // files the name leads to is the overlay's where one of them is the file
  // itself, by its inode (the overlay shows a metadata-only copy's).
  void Lower(const OverlayLayers& layers, const UpperShown& upper) {
    std::string lower_path = upper.lookup.lower_path;
    bool data_reached = false;
    bool found_data = false;
    bool chain_shown = upper.shown && upper.lookup.found;
    std::vector<std::string> searched = layers.lower;
    for (std::size_t layer = 0; layer < searched.size() && !found_data; ++layer) {
      const std::string& name = searched[layer];
      if (!UsableLayerName(facts_, name)) {
        places_.push_back(UnknownAt(Reach::OnlyRead, std::nullopt));
        continue;
      }
      const std::string candidate = InLayer(name, lower_path);
      const std::optional<NodeFacts> found = facts_.Node(Named(candidate));
      if (!found) continue;
      chain_shown = chain_shown || found->inode == file_.inode;
      places_.push_back({.name = candidate, .reach = Reach::OnlyRead, .path = std::nullopt, .unknown = std::nullopt});
      // Only its metadata here: its data is deeper, where its redirect says.
      if (OverlayAttribute(facts_, candidate, "metacopy")) {
        if (const std::optional<std::string> redirect = OverlayAttribute(facts_, candidate, "redirect")) {
          lower_path = redirect->starts_with('/') ? *redirect : Parent(lower_path) + "/" + *redirect;
          if (redirect->starts_with('/') && !data_reached) {
            searched.insert(searched.end(), layers.data.begin(), layers.data.end());
            data_reached = true;
          }
        }
        continue;
      }
      found_data = true;
    }
    if (!found_data || !chain_shown) places_.push_back(UnknownAt(Reach::OnlyRead, std::nullopt));
  }

  SystemFacts& facts_;
  const NodeFacts& file_;
  const MountFacts& mount_;
  const std::string& path_;
  const std::optional<std::string>& leaf_;
  const std::string target_;
  const bool confinable_;
  std::vector<LayerPlace> places_;
};

}  // namespace

std::vector<LayerPlace> ShowOverlayFile(SystemFacts& facts, const NodeFacts& file, const MountFacts& mount,
                                        const std::string& path, const std::optional<std::string>& leaf) {
  return OverlayFile(facts, file, mount, path, leaf).Places();
}
