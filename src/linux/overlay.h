#pragma once

#include <optional>
#include <string>
#include <vector>

#include "footing.h"
#include "mount_facts.h"
#include "system_facts.h"

// The path of a file in its file system, from its full name full: below the
// mount's point, from the mount's root. None where full is not below it.
std::optional<std::string> PathBelowMount(const std::string& full, const MountFacts& mount);

// The path of the file where leads to (on device) in its file system.
std::optional<std::string> PathInFileSystem(SystemFacts& facts, const Location& where, dev_t device);

// folder and a name in it, as one path.
std::string JoinPath(const std::string& folder, const std::string& leaf);

// One place an overlay file rests on in its layers: a layer file by name,
// reached whole as reach says, its path in its own file system given where
// it stands for a file still to be made in it; where no layer shows which
// file it is, an unknown one, bounded to a file at its own path where the
// overlay keeps every file there; or the file a copy-up would make, bounded
// to its path, in the upper layer's folder of that name.
struct LayerPlace {
  std::string name;
  Reach reach = Reach::ReadAndWritten;
  std::optional<std::string> path;
  std::optional<Bound> unknown;
};

// Where the overlay on mount keeps the file at path in it (file: what statx
// tells of it through the overlay), as overlayfs looks a name up: in the
// upper layer, then in each lower one, following the redirects of renamed
// folders and the metadata-only copies to the layer that holds the data.
// leaf: the file is a folder, and what matters is a file still to be made
// in it by that name. A layer counts as the overlay's only where its name
// is shown to lead to the folder the overlay uses: an absolute name, and
// the overlay's root (for the upper layer) or the file itself with the
// same inode there, or the overlay's UUID on the upper layer's folder; of
// an upper layer not so shown, the file system may still be known by its
// totals, which the overlay reports as its own.
std::vector<LayerPlace> ShowOverlayFile(SystemFacts& facts, const NodeFacts& file, const MountFacts& mount,
                                        const std::string& path, const std::optional<std::string>& leaf);
