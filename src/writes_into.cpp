#include "writes_into.h"

#include <algorithm>
#include <vector>

namespace {

// Two places on one storage overlap where either is all of it. Two parts
// overlap where both extents are known and share a byte, or where either is
// not known: a part of no known extent (a file system's file on the whole
// disk, a map device-mapper did not tell) may lie anywhere, though two such
// parts are kept apart by what keeps them (two files of one file system).
bool Overlap(const Footing& written, const Footing& read) {
  if (written.whole || read.whole) return true;
  if (!written.extent || !read.extent) return true;
  // Measured from the lower start, so that no sum can wrap past 2^64.
  const Extent& low = written.extent->start <= read.extent->start ? *written.extent : *read.extent;
  const Extent& high = &low == &*written.extent ? *read.extent : *written.extent;
  return low.length > 0 && high.length > 0 && high.start - low.start < low.length;
}

// The files the place at `at` lies within, itself among them where it is
// one: every file on its way up to the name.
std::vector<Storage> FilesHolding(const std::vector<Footing>& footing, std::size_t at) {
  std::vector<Storage> files;
  for (std::optional<std::size_t> place = at; place; place = footing[*place].holder) {
    const Footing& up = footing[*place];
    if (!up.unknown && !up.storage.is_device) files.push_back(up.storage);
    if (up.holder && *up.holder >= *place) break;
  }
  return files;
}

// FilesHolding of every place of footing, by its index: told once, as each
// place is set beside every place of the other footing.
std::vector<std::vector<Storage>> FilesHoldingEach(const std::vector<Footing>& footing) {
  std::vector<std::vector<Storage>> files;
  files.reserve(footing.size());
  for (std::size_t at = 0; at < footing.size(); ++at) files.push_back(FilesHolding(footing, at));
  return files;
}

// Two places within two different files of one volume: writing the one file
// changes no byte of the other, whatever lies below them.
bool KeptApart(const std::vector<Storage>& written_within, const std::vector<Storage>& read_within) {
  return std::ranges::any_of(written_within, [&](const Storage& file) {
    return file.volume != 0 && std::ranges::any_of(read_within, [&](const Storage& other_file) {
             return other_file.volume == file.volume && !MayBeSameStorage(other_file, file);
           });
  });
}

bool EndsWithPath(const std::string& path, const std::string& end) {
  return path.ends_with(end) &&
         (end.starts_with('/') || path.size() == end.size() || path[path.size() - end.size() - 1] == '/');
}

// The path of end, a path from a folder ("/a/b" or "a/b"), below folder.
std::string Joined(const std::string& folder, const std::string& end) {
  const std::string tail = end.starts_with('/') ? end.substr(1) : end;
  if (tail.empty()) return folder;
  return folder.ends_with('/') ? folder + tail : folder + "/" + tail;
}

bool IsBelow(const std::string& path, const std::string& folder) {
  if (folder.ends_with('/')) return path.starts_with(folder);
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

bool IsFromUnseenRoot(const std::string& path) { return path.starts_with(FromUnseenRoot); }

// Whether two paths are told from one root, and so may be set beside each
// other: both from the file system's, or both from an unseen one.
bool ToldAlike(const std::string& one, const std::string& other) {
  return IsFromUnseenRoot(one) == IsFromUnseenRoot(other);
}

// Whether what may lie where bound says may be the place other: only a
// whole file can be another's layer file or image, and only a device the
// storage of a file system not known.
bool BoundMeets(const Bound& bound, const Footing& other) {
  using Kind = Bound::Kind;
  if (bound.kind == Kind::Anything) return true;
  if (other.unknown) {
    const Bound& both = *other.unknown;
    if (both.kind == Kind::Anything) return true;
    if (bound.volume && both.volume && *bound.volume != *both.volume) return false;
    // Two file systems that keep their bytes on devices that nothing names
    // share none: one device holds one file system.
    if (bound.kind == Kind::DeviceOrImage && both.kind == Kind::DeviceOrImage) return false;
    // A file still to be made is no device and no image, and none that is there now.
    const auto only_there_now = [](const Bound& any) {
      return any.kind == Kind::DeviceOrImage || any.kind == Kind::AnyExistingFileOrDevice;
    };
    if ((bound.to_be_made && only_there_now(both)) || (both.to_be_made && only_there_now(bound))) return false;
    if (bound.kind != Kind::FileOfPath || both.kind != Kind::FileOfPath) return true;
    return EndsWithPath(bound.path_end, both.path_end) || EndsWithPath(both.path_end, bound.path_end);
  }
  if (!other.whole) return false;
  switch (bound.kind) {
    case Kind::DeviceOrImage:
      return other.storage.is_device || other.image;
    case Kind::AnyExistingFileOrDevice:
      return other.storage.is_device || !other.made_by_the_copy;
    case Kind::Anything:
    case Kind::FileOfPath:
      break;
  }
  if (other.storage.is_device || other.image) return !bound.volume;
  if (bound.volume && other.storage.volume != *bound.volume) return false;
  if (!other.path) return true;
  const std::string& path = *other.path;
  if (!bound.folder.empty()) {
    if (!ToldAlike(path, bound.folder)) return true;
    if (!IsBelow(path, bound.folder)) return false;
    if (bound.directly) return path == Joined(bound.folder, bound.path_end);
    return EndsWithPath(path, bound.path_end);
  }
  if (!IsFromUnseenRoot(path)) return EndsWithPath(path, bound.path_end);
  // The unseen root's own path may hold the start of path_end.
  const std::string from_unseen = path.substr(FromUnseenRoot.size() - 1);
  return EndsWithPath(from_unseen, bound.path_end) || EndsWithPath(bound.path_end, from_unseen);
}

// Whether two places on one storage share a byte. Two parts held for one
// storage (two partitions' parts of a disk, both for one logical volume's
// place) lie where that storage's two places lie, so they share a byte only
// where those do.
bool Share(const std::vector<Footing>& destination, std::size_t written_at, const std::vector<Footing>& source,
           std::size_t read_at) {
  const Footing& written = destination[written_at];
  const Footing& read = source[read_at];
  if (!MayBeSameStorage(written.storage, read.storage) || !Overlap(written, read)) return false;
  if (!written.holder || !read.holder) return true;
  const Footing& written_holder = destination.at(*written.holder);
  const Footing& read_holder = source.at(*read.holder);
  // Two logical volumes' parts of one physical volume lie apart.
  if (written.allotted && read.allotted && !written.extent && !read.extent &&
      written_holder.storage != read_holder.storage) {
    return false;
  }
  const bool one_holder =
      !written_holder.unknown && !read_holder.unknown && written_holder.storage == read_holder.storage;
  return !one_holder || Share(destination, *written.holder, source, *read.holder);
}

// The path the place at `at` stands for: its own, else that of the nearest
// place it is held for that has one (a folder's, for the device below it).
// A place the walk could not reach lies on another file system than what
// holds it: it stands for the path its bound gives, or none.
std::optional<std::string> PathFor(const std::vector<Footing>& footing, std::size_t at) {
  for (;;) {
    const Footing& place = footing[at];
    if (place.path) return place.path;
    if (place.unknown) {
      const Bound& bound = *place.unknown;
      if (bound.kind == Bound::Kind::FileOfPath && bound.directly) return Joined(bound.folder, bound.path_end);
      return std::nullopt;
    }
    if (!place.holder || *place.holder >= at) return std::nullopt;
    at = *place.holder;
  }
}

// A footing, with the files each of its places lies within.
struct Side {
  const std::vector<Footing>& places;
  std::vector<std::vector<Storage>> within;
};

Side SideOf(const std::vector<Footing>& footing) { return {.places = footing, .within = FilesHoldingEach(footing)}; }

// Whether a write to the place at written_at could change what the place at
// read_at holds; unknown places count only where unknowns_meet.
bool Meets(const Side& writing, std::size_t written_at, const Side& reading, std::size_t read_at, bool unknowns_meet) {
  const std::vector<Footing>& destination = writing.places;
  const std::vector<Footing>& source = reading.places;
  const Footing& written = destination[written_at];
  const Footing& read = source[read_at];
  // A write never reaches a layer that is only read through the name; a
  // copy-up changes what the name shows only where a file is put in its
  // place by another way.
  if (written.reach == Reach::OnlyRead) return false;
  if (read.reach == Reach::CopyUp && written.reach != Reach::ReadAndWritten) return false;
  // A file made in the upper layer is the copied-up one only where it has
  // its path, and so is what holds the one and the other.
  if (read.reach == Reach::CopyUp) {
    const std::optional<std::string> written_path = PathFor(destination, written_at);
    const std::optional<std::string> read_path = PathFor(source, read_at);
    if (written_path && read_path && ToldAlike(*written_path, *read_path) && *written_path != *read_path) {
      return false;
    }
  }
  if (KeptApart(writing.within[written_at], reading.within[read_at])) return false;
  if (written.unknown || read.unknown) {
    if (!unknowns_meet) return false;
    const Footing& unknown = written.unknown ? written : read;
    const Footing& other = written.unknown ? read : written;
    return BoundMeets(*unknown.unknown, other);
  }
  return Share(destination, written_at, source, read_at);
}

bool AnyMeets(const std::vector<Footing>& destination, const std::vector<Footing>& source, bool unknowns_meet) {
  const Side writing = SideOf(destination);
  const Side reading = SideOf(source);
  for (std::size_t written = 0; written < destination.size(); ++written) {
    for (std::size_t read = 0; read < source.size(); ++read) {
      if (Meets(writing, written, reading, read, unknowns_meet)) return true;
    }
  }
  return false;
}

bool AnyBounded(const std::vector<Footing>& footing) {
  return std::ranges::any_of(
      footing, [](const Footing& place) { return place.unknown && place.unknown->kind != Bound::Kind::Anything; });
}

// Finds the paths the walk left to be found.
void FindPaths(std::vector<Footing>& footing) {
  for (Footing& place : footing) {
    if (!place.path && place.find_path) place.path = place.find_path();
  }
}

}  // namespace

bool WritesInto(const std::vector<Footing>& destination, const std::vector<Footing>& source) {
  return AnyMeets(destination, source, true);
}

bool ShownToBeOneFile(const std::vector<Footing>& one, const std::vector<Footing>& other) {
  const auto told = [](const std::vector<Footing>& footing) {
    return footing.size() == 1 && footing[0].whole && !footing[0].unknown && !footing[0].storage.is_device &&
           footing[0].storage.volume != 0;
  };
  return told(one) && told(other) && one[0].storage == other[0].storage;
}

bool WritesIntoAsSeen(std::vector<Footing> destination, std::vector<Footing> source, const ImageMarker& mark) {
  // A file's path and whether it is an image are asked only where a
  // bounded unknown on the other side needs them.
  if (AnyBounded(destination)) {
    FindPaths(source);
    mark(source);
  }
  if (AnyBounded(source)) {
    FindPaths(destination);
    mark(destination);
  }
  return WritesInto(destination, source);
}

CopyFootings FootingsOfCopy(const std::string& source_name, const std::optional<std::string>& destination_name) {
  CopyFootings footings{.source = FootingOfName(source_name),
                        .destination = destination_name ? FootingOfName(*destination_name) : FootingOfStandardOutput()};
  // Making the file would change its folder, and what that rests on.
  if (footings.destination.empty() && destination_name) footings.destination = FootingOfNewFile(*destination_name);
  return footings;
}

bool DestinationIsSource(const std::string& source_name, const std::optional<std::string>& destination_name,
                         const CopyFootings& footings, const ImageMarker& mark) {
  if (destination_name == source_name) return true;
  return !footings.destination.empty() && WritesIntoAsSeen(footings.destination, footings.source, mark);
}

bool ConsoleWritesIntoFiles(const CopyFootings& footings) {
  // Only what is seen of both counts: a deep stack of devices is no reason to say nothing.
  const std::vector<Footing> console = FootingOfStandardError();
  return AnyMeets(console, footings.source, false) || AnyMeets(console, footings.destination, false);
}
