#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native_file.h"

// Where bytes are kept: a file, by its volume and its number on it, or a
// device, by its number (file 0). A volume of 0 is one the system did not
// tell: then the file's number alone decides.
struct Storage {
  bool is_device = false;
  std::uint64_t volume = 0;
  std::uint64_t file_high = 0;
  std::uint64_t file = 0;

  bool operator==(const Storage&) const = default;
};

// Tells whether one and other may be the same storage: the same kind and
// number, on one volume or where either volume was not told. Not an
// equality: a volume not told matches two different ones.
inline bool MayBeSameStorage(const Storage& one, const Storage& other) {
  return one.is_device == other.is_device && one.file_high == other.file_high && one.file == other.file &&
         (one.volume == other.volume || one.volume == 0 || other.volume == 0);
}

// Stands for every file with more than one name on a volume, where the
// numbers cannot tell which: two such files may be one.
inline Storage AnyLinkedFileOn(std::uint64_t volume) {
  return Storage{.is_device = false, .volume = volume, .file_high = ~std::uint64_t{0}, .file = ~std::uint64_t{0}};
}

// Where a part lies on its storage, in bytes, where the system tells it (a
// partition on its disk).
struct Extent {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// How a name's bytes reach a place. A layer that a file only shows through
// (an overlay's lower one) is read and never written through the name. The
// file that a write first copies such a file into (in the overlay's upper
// layer), and what holds it, are written through the name only by that
// copy, and change what the name shows only where a file is put there by
// another way.
enum class Reach { ReadAndWritten, OnlyRead, CopyUp };

// Where a place that the walk could not reach can only be, as far as the
// way there tells. An overlay that records renamed folders or copies up
// metadata alone gives no bound: what it keeps there may be anything.
struct Bound {
  enum class Kind {
    // Anything at all.
    Anything,
    // A file of any path or a device, never a file still to be made: what
    // a loop device reads whose driver could not be asked, or what a FUSE
    // server that could not be looked at serves.
    AnyExistingFileOrDevice,
    // A device, or a file that a device reads: what a file system that
    // names no device keeps its bytes on.
    DeviceOrImage,
    // A file whose path in its file system ends with path_end (an overlay's
    // layer file of that path, a FUSE server's file of it), on volume and
    // below folder where they are known, or, where directly, the file at
    // folder's path joined with path_end itself (what a server names by
    // that path from its working folder, what a copy-up makes).
    FileOfPath,
  };
  Kind kind = Kind::Anything;
  std::string path_end;
  std::optional<std::uint64_t> volume;
  // Its path in the volume's file system; empty where it may be anywhere on it.
  std::string folder;
  bool directly = false;
  // A file still to be made there (what a copy-up makes), which no device
  // reads and which is no file there now.
  bool to_be_made = false;
};

// Marks a path in a file system that is told from the process's root
// folder, where that folder is no mount of its own (a chroot's) and the
// mount it lies on cannot be seen from it: its own path in the file system
// is not known, and comes before the rest.
inline constexpr std::string_view FromUnseenRoot = "//";

// One place that a name's bytes are kept in: all of the storage, or a part,
// at an extent where one is known. Unknown where a walk gave up before it
// reached the bottom, or could not read what it needed: then it meets
// whatever its bound says may lie there.
struct Footing {
  Storage storage;
  bool whole = false;
  std::optional<Bound> unknown;
  std::optional<Extent> extent;
  Reach reach = Reach::ReadAndWritten;
  // The place of the same footing that this one holds a part of (a file's,
  // for its file system's device; a partition's, for its disk), by its
  // index, each place up to the name's own file: the footing is a tree of
  // what holds what. Places within two different files of one volume never
  // meet, as writing one file changes no byte of another; two parts of one
  // storage held for one place meet only where that place's parts do.
  std::optional<std::size_t> holder;
  // The file's path in its file system, where known; for a folder that
  // stands for a file still to be made, that file's. Where the walk left it
  // to be found, find_path finds it: asked only where an unknown on the
  // other side needs it, as finding it may take the mount table.
  std::optional<std::string> path;
  std::function<std::optional<std::string>()> find_path;
  // A file that a device or a server reads as its image.
  bool image = false;
  // A file this copy makes (a folder that stands for a file still to be
  // made stands for it) or has just made, which no device reads yet.
  bool made_by_the_copy = false;
  // A part that the volume manager of what holds it keeps apart from every
  // other part it allots there (an LVM logical volume's on its physical
  // volume), though where it lies is not known.
  bool allotted = false;
};

// How many layers below a name a walk follows; deeper ones are unknown.
inline constexpr int FootingDepthLimit = 16;

// Everything that the bytes of a file rest on, walked down as far as the
// platform tells: the file itself (whole) and what holds it. Empty when the
// file cannot be found or asked.
std::vector<Footing> FootingOfName(const std::string& name);
// What a file not yet made under name would rest on: the folder it would be
// made in, every link of the name followed, and what that folder rests on.
std::vector<Footing> FootingOfNewFile(const std::string& name);
// What the process's standard output rests on; empty when it cannot be asked.
std::vector<Footing> FootingOfStandardOutput();
// What the process's standard error rests on; empty when it cannot be asked.
std::vector<Footing> FootingOfStandardError();
// What the open file rests on; empty when it cannot be asked.
std::vector<Footing> FootingOfOpenFile(NativeHandle file);
// Tells, of each whole file of footing, whether a device of this system
// reads it as its image: what a bounded unknown on the other side is
// measured by, with the file's path.
void MarkImages(std::vector<Footing>& footing);
