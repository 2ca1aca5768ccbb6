// The rule that decides whether writing one place could change another,
// over footings of the test's own.
#include "writes_into.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Identity is the pair of volume and number. A volume of 0 stands for one that was not told: the
// cases expect File(0, 7, true) to meet File(1, 7, true) by number alone, while File(2, 7, true)
// does not. With whole false the footing is some part of the file.
Footing File(std::uint64_t volume, std::uint64_t number, bool whole) {
  return {.storage = {.is_device = false, .volume = volume, .file = number}, .whole = whole};
}

// The device's number goes into the volume field, so Device(7, true) and File(7, 0, true) carry
// the same number there and is_device has to tell them apart.
Footing Device(std::uint64_t number, bool whole) {
  return {.storage = {.is_device = true, .volume = number}, .whole = whole};
}

// A default Bound narrows nothing down, so this one is expected to meet a whole file, a part of a
// file, and a device or image alike. What holds it can still keep it apart from another place.
Footing Unknown() { return {.unknown = Bound{}}; }

// A part of device number at bytes [start, start + length).
Footing PartOf(std::uint64_t number, std::uint64_t start, std::uint64_t length) {
  // Unlike Device(number, false), which leaves the extent unset and so could lie anywhere on the
  // device, this says which bytes are meant. Start and length are passed on as given, even where
  // their sum would not fit in 64 bits.
  return {.storage = {.is_device = true, .volume = number}, .whole = false, .extent = Extent{start, length}};
}

// A part of disk 5 at bytes [start, start + length).
Footing OnDisk(std::uint64_t start, std::uint64_t length) { return PartOf(5, start, length); }

// The parameter is a copy, here and in the helpers below, so constants shared between cases keep
// their own values and the helpers can be nested freely.
Footing Reached(Footing footing, Reach reach) {
  footing.reach = reach;
  return footing;
}

// A place held for the place at holder of the same footing: a part of it,
// for a file, or what the file's file system lies on.
Footing HeldBy(Footing footing, std::size_t holder) {
  // The holder is an index into the list the footing ends up in, not a link to an object. In
  // {file, HeldBy(device, 0), HeldBy(disk, 1)} the disk is held for the device and the device for
  // the file, so putting an entry in front means renumbering those after it.
  footing.holder = holder;
  return footing;
}

// A whole file with its path in its file system.
Footing AtPath(Footing footing, const std::string& path) {
  // One leading slash tells the path from the file system's root. Two, as in "//dir/b", tell it
  // from a root folder whose own place is not known, so that more may stand before it.
  footing.path = path;
  return footing;
}

// A file still to be made, or one the copy has just made.
Footing MadeByTheCopy(Footing footing) {
  // The mark matters against a bound of any existing file, which such a file is expected not to
  // meet. A bound by path still meets it if the path fits.
  footing.made_by_the_copy = true;
  return footing;
}

// The mark is for a file that a device reads. Without it a whole file does not meet a bound of
// kind DeviceOrImage; with it, it does.
Footing Image(Footing footing) {
  footing.image = true;
  return footing;
}

// What could only be a file whose path ends with path_end, on volume where it is known.
Footing Confined(const std::string& path_end, std::optional<std::uint64_t> volume = std::nullopt,
                 const std::string& folder = "") {
  // The slash that begins path_end makes the match start at a whole name: "/layers/7/data/a" ends
  // with "/data/a", but "/metadata/a" does not, though it ends with "data/a".
  return {.unknown = Bound{.kind = Bound::Kind::FileOfPath, .path_end = path_end, .volume = volume, .folder = folder}};
}

// What could only be the file at path_end from folder, on volume.
Footing ConfinedDirectly(const std::string& path_end, std::uint64_t volume, const std::string& folder) {
  // With directly set, the path has to be folder and path_end joined and nothing between: from
  // "/srv/folder", "/data/a" can be "/srv/folder/data/a" but not "/srv/folder/deeper/data/a". The
  // dereference below relies on Confined having filled unknown.
  Footing footing = Confined(path_end, volume, folder);
  footing.unknown->directly = true;
  return footing;
}

// One question to WritesInto with the answer expected. Each list is all that one side rests on,
// and holder indexes count within their own list, so the two sides are numbered independently.
struct MeetingCase {
  const char* name;
  std::vector<Footing> destination;
  std::vector<Footing> source;
  bool writes_into;
};

// Two lists meet if some pair of their footings does. The loop device 9 has another number than
// the source's device, yet its list also names file 7 as a whole, and that pair decides. An empty
// list has nothing to meet with and gives false.
TEST(WritesInto, MeetsWhereSomethingIsAllOfTheOneAndAllOrAPartOfTheOther) {
  // A file 7 on volume 1, which is a part of device 1; a loop device 9 over it.
  const Footing file = File(1, 7, true);
  // The file system takes this as a part, not as a whole. That is enough for a write to all of
  // device 1 to reach the file, while HeldBy in the second case keeps two files on it apart.
  const Footing its_device = Device(1, false);
  const std::vector<MeetingCase> cases = {
      {"one file", {file, its_device}, {file, its_device}, true},
      {"two files of one file system", {File(1, 8, true), HeldBy(its_device, 0)}, {file, HeldBy(its_device, 0)}, false},
      {"the device under the source's file system", {Device(1, true)}, {file, its_device}, true},
      {"a loop device over the source", {Device(9, true), File(1, 7, true), its_device}, {file, its_device}, true},
      {"two maps of one disk that nothing tells the extents of",
       {Device(2, true), Device(5, false)},
       {Device(3, true), Device(5, false)},
       true},
      {"a device and a file of the same numbers", {Device(7, true)}, {File(7, 0, true)}, false},
      {"the same number on another volume", {File(2, 7, true)}, {file}, false},
      {"a volume that was not told: the file numbers decide", {File(0, 7, true)}, {file}, true},
      {"a walk that gave up on the destination's side", {File(3, 3, true), Unknown()}, {file}, true},
      {"a walk that gave up on the source's side", {File(3, 3, true)}, {file, Unknown()}, true},
      {"nothing known of the destination", {}, {file}, false},
  };
  for (const MeetingCase& c : cases) {
    // The trace puts the case's name into a failure message, and EXPECT_EQ lets the loop go on, so
    // one run shows every case that fails.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WritesInto(c.destination, c.source), c.writes_into);
  }
}

// Extents are half open: [0, 100) and [100, 200) share nothing, while [0, 101) and [100, 200)
// share byte 100. Near the top, start 2^64 - 10 with length 10 sums to 2^64, which wraps to 0, so
// comparing sums would mislead. A range longer than the room after its start is taken to stop at
// the last byte: it covers 2^64 - 6 but not the first bytes.
TEST(WritesInto, PartsMeetWhereTheirExtentsMayShareAByte) {
  // No extent is given, so this part may lie anywhere on the disk and is expected to meet [0, 100)
  // from either side.
  const Footing on_whole_disk = Device(5, false);  // a file system over all of disk 5
  // For the logical volumes every level must be apart. With a table, partition 3 is split into [0,
  // 50) and [50, 100), and disk 5 into [100, 150) and [150, 200), so nothing is shared. Without
  // one, both sides name partition 3 with no extent and [100, 200) of the disk, and must be taken
  // to meet.
  const std::vector<MeetingCase> cases = {
      {"two partitions apart", {Device(2, true), OnDisk(0, 100)}, {Device(3, true), OnDisk(100, 100)}, false},
      {"two partitions that overlap", {Device(2, true), OnDisk(0, 101)}, {Device(3, true), OnDisk(100, 100)}, true},
      // Where a sum of start and length would wrap past 2^64.
      {"a range to the last byte beside another",
       {Device(2, true), OnDisk(0, 100)},
       {Device(3, true), OnDisk(~std::uint64_t{0} - 9, 10)},
       false},
      {"a range longer than what follows its start, over the first bytes",
       {Device(2, true), OnDisk(0, 100)},
       {Device(3, true), OnDisk(~std::uint64_t{0} - 9, ~std::uint64_t{0})},
       false},
      {"a range longer than what follows its start, over a range past it",
       {Device(2, true), OnDisk(~std::uint64_t{0} - 5, 2)},
       {Device(3, true), OnDisk(~std::uint64_t{0} - 9, ~std::uint64_t{0})},
       true},
      {"a partition over a file system on the whole disk",
       {Device(2, true), OnDisk(0, 100)},
       {File(5, 7, true), on_whole_disk},
       true},
      {"a file system on the whole disk under a partition",
       {File(5, 7, true), on_whole_disk},
       {Device(2, true), OnDisk(0, 100)},
       true},
      {"two files of a file system on the whole disk",
       {File(5, 8, true), HeldBy(on_whole_disk, 0)},
       {File(5, 7, true), HeldBy(on_whole_disk, 0)},
       false},
      // Logical volumes 10 and 11 on partition 3, at bytes [100, 200) of
      // disk 5; device-mapper's table tells where on it each lies, or not.
      {"files of two logical volumes on one partition",
       {File(11, 8, true), HeldBy(Device(11, false), 0), HeldBy(PartOf(3, 0, 50), 1), HeldBy(OnDisk(100, 50), 2)},
       {File(10, 7, true), HeldBy(Device(10, false), 0), HeldBy(PartOf(3, 50, 50), 1), HeldBy(OnDisk(150, 50), 2)},
       false},
      {"files of two logical volumes on one partition, where no table tells",
       {File(11, 8, true), HeldBy(Device(11, false), 0), HeldBy(Device(3, false), 1), HeldBy(OnDisk(100, 100), 2)},
       {File(10, 7, true), HeldBy(Device(10, false), 0), HeldBy(Device(3, false), 1), HeldBy(OnDisk(100, 100), 2)},
       true},
      {"a file of a logical volume and its partition",
       {Device(3, true), HeldBy(OnDisk(100, 100), 0)},
       {File(10, 7, true), HeldBy(Device(10, false), 0), HeldBy(Device(3, false), 1), HeldBy(OnDisk(100, 100), 2)},
       true},
      {"a file of a logical volume and the volume",
       {Device(10, true), HeldBy(Device(3, false), 0), HeldBy(OnDisk(100, 100), 1)},
       {File(10, 7, true), HeldBy(Device(10, false), 0), HeldBy(Device(3, false), 1), HeldBy(OnDisk(100, 100), 2)},
       true},
  };
  for (const MeetingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WritesInto(c.destination, c.source), c.writes_into);
  }
}

// The upper layer's folder /upper/dir, file 3 of volume 2, on device 8.
const Footing UpperFolder = File(2, 3, true);

// What a copy-up rests on: the file it makes at folder + path_end, within
// the folder it is made in, on the upper layer's device.
std::vector<Footing> CopyUp(const std::string& path_end, const std::string& folder = "/upper") {
  // The file has no number before it is made, so it is told by its path: "/upper" and "/dir/a"
  // give "/upper/dir/a" on volume 2.
  Footing made = Reached(ConfinedDirectly(path_end, 2, folder), Reach::CopyUp);
  // This keeps the file from meeting a bound of any existing file or of a device or image, as the
  // last cases of the test of such bounds check.
  made.unknown->to_be_made = true;
  Footing made_in = Reached(UpperFolder, Reach::CopyUp);
  // The copy-up puts one file into the folder, so it rests on a part of it. The constant
  // UpperFolder stays whole, since made_in is a copy.
  made_in.whole = false;
  // The order is fixed by the holder indexes: the file at 0, its folder at 1 held for the file,
  // the device at 2 held for the folder. One case also takes entry 0 alone as the file made.
  return {made, HeldBy(made_in, 0), HeldBy(Reached(Device(8, false), Reach::CopyUp), 1)};
}

// What a new file at path in the upper layer's folder rests on.
std::vector<Footing> NewInUpper(const std::string& path) {
  // A file still to be made has no number, so it borrows its folder's, volume 2 and file 3, with
  // its own path. New files a and b therefore carry the same number, and the path has to tell them
  // apart.
  return {MadeByTheCopy(AtPath(UpperFolder, path)), HeldBy(Device(8, false), 0)};
}

// The answer depends on direction here. A destination reached by OnlyRead leaves the lower file as
// it is, but a source reached that way changes when the lower file is written. That is why the
// loop asks each question one way only.
TEST(WritesInto, ALayerOnlyReadIsNeverWrittenAndACopyUpChangesOnlyWhatIsPutThereByAnotherWay) {
  const Footing lower = File(1, 7, true);
  // This file shares volume 2 and device 8 with what the copy-up makes, but has another path, so
  // neither the volume nor the device may be enough to make them meet.
  const std::vector<Footing> upper_file = {AtPath(File(2, 9, true), "/upper/dir/x"), HeldBy(Device(8, false), 0)};
  // The unseen root of "//dir/b" may be /upper, which makes it "/upper/dir/b", the very file
  // CopyUp("/dir/b") makes. If both sides are told from the unseen root, "//dir/b" and "//dir/a"
  // start at the same place and differ for certain.
  const std::vector<MeetingCase> cases = {
      {"a write through the overlay to a file its lower layer holds",
       {Reached(lower, Reach::OnlyRead)},
       {lower},
       false},
      {"a write to the lower file a file shows", {lower}, {Reached(lower, Reach::OnlyRead)}, true},
      {"a new file of the copied-up file's path", NewInUpper("/upper/dir/a"), CopyUp("/dir/a"), true},
      {"a new file of another name beside it", NewInUpper("/upper/dir/b"), CopyUp("/dir/a"), false},
      {"one file copied up beside another shown from below", CopyUp("/dir/b"), CopyUp("/dir/a"), false},
      {"a copy-up beside a file of the upper layer", CopyUp("/dir/a"), upper_file, false},
      {"a copy-up onto the device a source is", CopyUp("/dir/a"), {Device(8, true)}, true},
      {"a write to the upper layer's device", {Device(8, true)}, CopyUp("/dir/a"), true},
      // A FUSE view of the upper folder: its file of that path is the
      // upper layer's, though the view's own path is another file system's.
      {"a new file of a view that makes the copied-up file's path",
       {MadeByTheCopy(AtPath(File(6, 1, true), "/dir/a")), HeldBy(Confined("/dir/a", 2, "/upper"), 0)},
       CopyUp("/dir/a"),
       true},
      {"a new file of a view that makes another path",
       {MadeByTheCopy(AtPath(File(6, 1, true), "/dir/b")), HeldBy(Confined("/dir/b", 2, "/upper"), 0)},
       CopyUp("/dir/a"),
       false},
      // A chroot's root folder, whose own path there is not known, may be
      // the upper folder's parent.
      {"a new file whose path is told from an unseen root", NewInUpper("//dir/b"), CopyUp("/dir/b"), true},
      {"a new file of another name, both told from an unseen root", NewInUpper("//dir/b"), CopyUp("/dir/a", "//"),
       false},
  };
  for (const MeetingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WritesInto(c.destination, c.source), c.writes_into);
  }
}

// Once two files are known to differ on one volume, what is held for them is not compared, even
// where it is the same range of the same disk or is unknown. A volume of 0 gives no such
// certainty, so there the unknown below file 8 still meets file 7.
TEST(WritesInto, PlacesWithinTwoDifferentFilesOfOneVolumeNeverMeet) {
  // Files 7 and 8 on a partition's file system (device 2), which lies at
  // bytes [100, 200) of disk 5; an image 9 on volume 1 holds a file system 3.
  const auto on_partition = [](const Footing& file) {
    // The chain runs from file to partition to disk through indexes 0 and 1, so the file has to
    // stay first.
    return std::vector<Footing>{file, HeldBy(Device(2, false), 0), HeldBy(OnDisk(100, 100), 1)};
  };
  const std::vector<Footing> source = on_partition(File(2, 7, true));
  const std::vector<Footing> another = on_partition(File(2, 8, true));
  const Footing file_on_image = File(3, 1, true);
  // The image is a part here because a file on it takes up some of its bytes. The holder index 0
  // fits only where file_on_image comes first in the list.
  const Footing image_below = HeldBy(File(1, 9, false), 0);
  const std::vector<MeetingCase> cases = {
      {"two files of one partition's file system", another, source, false},
      {"a file and the partition under it", {Device(2, true), OnDisk(100, 100)}, source, true},
      {"a file and its disk", {Device(5, true)}, source, true},
      {"two unknowns below two files of one volume",
       {File(2, 8, true), HeldBy(Unknown(), 0)},
       {File(2, 7, true), HeldBy(Unknown(), 0)},
       false},
      {"a file of an image and the image", {File(1, 9, true)}, {file_on_image, image_below}, true},
      {"a file of an image and another file beside the image",
       {File(1, 10, true)},
       {file_on_image, image_below, HeldBy(Device(1, false), 1)},
       false},
      {"a new file's folder and a file in it", {File(2, 3, true)}, source, false},
      {"a volume not told never keeps two files apart",
       {File(0, 8, true), HeldBy(Unknown(), 0)},
       {File(0, 7, true)},
       true},
  };
  for (const MeetingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WritesInto(c.destination, c.source), c.writes_into);
  }
}

// A missing fact widens the bound: without a volume it also meets a device or an image, and a file
// of unknown path meets it too. With volume 4 known, device 8 no longer does. Parts of files stay
// out even where the path fits.
TEST(WritesInto, AConfinedUnknownMeetsOnlyWholeFilesOfItsPathDevicesAndImages) {
  // An unseen root leaves room in front of a path. "//a" may be "/data/a", but "//tmp/y" ends in
  // another name whatever precedes it. "//srv/other/data/a" may even lie below "/srv/folder", as
  // "/srv/folder/srv/other/data/a", unless the folder is told from the same unseen root.
  const std::vector<MeetingCase> cases = {
      {"a file of the same path in another file system",
       {AtPath(File(4, 1, true), "/layers/7/data/a")},
       {File(9, 1, true), Confined("/data/a")},
       true},
      {"a file of another path", {AtPath(File(4, 1, true), "/tmp/y")}, {File(9, 1, true), Confined("/data/a")}, false},
      {"a file whose name only ends as the path does",
       {AtPath(File(4, 1, true), "/metadata/a")},
       {File(9, 1, true), Confined("/data/a")},
       false},
      {"a new file of the same path", {AtPath(File(4, 2, true), "/upper/data/a")}, {Confined("/data/a")}, true},
      {"a part of a file",
       {AtPath(File(4, 5, true), "/x/image"), HeldBy(AtPath(File(4, 1, false), "/x/data/a"), 0)},
       {Confined("/data/a")},
       false},
      {"a device where the file system is not known", {Device(8, true)}, {Confined("/data/a")}, true},
      {"a device where the file system is known", {Device(8, true)}, {Confined("/data/a", 4)}, false},
      {"an image", {Image(AtPath(File(4, 1, true), "/disk.img"))}, {Confined("/data/a")}, true},
      {"a file of the path on another volume than the one known",
       {AtPath(File(5, 1, true), "/u/data/a")},
       {Confined("/data/a", 4)},
       false},
      {"a file of the path below the folder known",
       {AtPath(File(4, 1, true), "/srv/folder/data/a")},
       {Confined("/data/a", 4, "/srv/folder")},
       true},
      {"a file of the path outside the folder known",
       {AtPath(File(4, 1, true), "/srv/other/data/a")},
       {Confined("/data/a", 4, "/srv/folder")},
       false},
      // A server's working folder, from which it names the file by its path there.
      {"the file of the path from the working folder",
       {AtPath(File(4, 1, true), "/srv/folder/data/a")},
       {ConfinedDirectly("/data/a", 4, "/srv/folder")},
       true},
      {"a file of the path deeper below the working folder",
       {AtPath(File(4, 1, true), "/srv/folder/deeper/data/a")},
       {ConfinedDirectly("/data/a", 4, "/srv/folder")},
       false},
      {"the file of the path from the root as the working folder",
       {AtPath(File(4, 1, true), "/data/a")},
       {ConfinedDirectly("/data/a", 4, "/")},
       true},
      {"a file whose path is not known", {File(4, 1, true)}, {Confined("/data/a")}, true},
      // Told from a chroot's root folder, whose own path is not known.
      {"a file of the path told from an unseen root",
       {AtPath(File(4, 1, true), "//layers/data/a")},
       {Confined("/data/a")},
       true},
      {"a file whose path from an unseen root is the end of the path",
       {AtPath(File(4, 1, true), "//a")},
       {Confined("/data/a")},
       true},
      {"a file of another path told from an unseen root",
       {AtPath(File(4, 1, true), "//tmp/y")},
       {Confined("/data/a")},
       false},
      {"a file below the folder, both told from an unseen root",
       {AtPath(File(4, 1, true), "//srv/folder/data/a")},
       {Confined("/data/a", 4, "//srv/folder")},
       true},
      {"a file outside the folder, both told from an unseen root",
       {AtPath(File(4, 1, true), "//srv/other/data/a")},
       {Confined("/data/a", 4, "//srv/folder")},
       false},
      {"the file of the path from the unseen root as the working folder",
       {AtPath(File(4, 1, true), "//data/a")},
       {ConfinedDirectly("/data/a", 4, "//")},
       true},
      {"a file told from an unseen root, the folder from the file system's root",
       {AtPath(File(4, 1, true), "//srv/other/data/a")},
       {Confined("/data/a", 4, "/srv/folder")},
       true},
      {"two confined to paths that may be one file", {Confined("/x/data/a")}, {Confined("/data/a")}, true},
      {"two confined to paths that cannot", {Confined("/data/b")}, {Confined("/data/a")}, false},
      {"an unknown not confined meets a part", {File(4, 1, false)}, {Unknown()}, true},
  };
  for (const MeetingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WritesInto(c.destination, c.source), c.writes_into);
    // Whether two places may be one does not depend on which is written, so swapping the sides has
    // to give the same answer. No footing in these cases is reached by OnlyRead, which would break
    // that.
    EXPECT_EQ(WritesInto(c.source, c.destination), c.writes_into) << "the other way";
  }
}

Footing Bounded(Bound::Kind kind) { return {.unknown = Bound{.kind = kind}}; }

// Both kinds leave out parts of files and files not yet there. Two bounds of any existing file may
// be the same file and so meet, whereas two of DeviceOrImage are taken as the devices of different
// file systems and do not.
TEST(WritesInto, AnUnknownOfAnyFileOrOfADeviceMeetsOnlyWhatMayLieThere) {
  const Footing any_file = Bounded(Bound::Kind::AnyExistingFileOrDevice);
  const Footing device_or_image = Bounded(Bound::Kind::DeviceOrImage);
  const std::vector<MeetingCase> cases = {
      {"any file: a file", {File(4, 1, true)}, {any_file}, true},
      {"any file: a device", {Device(8, true)}, {any_file}, true},
      {"any file: a file still to be made, or the one the copy has just made",
       {MadeByTheCopy(File(4, 1, true))},
       {any_file},
       false},
      {"any file: a part of a file", {File(4, 1, false)}, {any_file}, false},
      {"any file: another of any file", {any_file}, {any_file}, true},
      {"any file: a file of a path", {Confined("/data/a")}, {any_file}, true},
      {"a device: a device", {Device(8, true)}, {device_or_image}, true},
      {"a device: an image", {Image(File(4, 1, true))}, {device_or_image}, true},
      {"a device: a file that no device reads", {File(4, 1, true)}, {device_or_image}, false},
      {"a device: another file system's device", {device_or_image}, {device_or_image}, false},
      {"a device: any file", {any_file}, {device_or_image}, true},
      {"a device: a file of a path", {Confined("/data/a")}, {device_or_image}, true},
      {"a device: anything", {Unknown()}, {device_or_image}, true},
      // What a copy-up makes is there only once the copy has written it.
      {"any file: the file a copy-up makes", {CopyUp("/dir/a")[0]}, {any_file}, false},
      {"a device: the file a copy-up makes", {CopyUp("/dir/a")[0]}, {device_or_image}, false},
  };
  for (const MeetingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WritesInto(c.destination, c.source), c.writes_into);
    EXPECT_EQ(WritesInto(c.source, c.destination), c.writes_into) << "the other way";
  }
}

// Both lists are given in full, since a single further footing in one of them, such as an unknown,
// can turn the answer to false.
struct OneFileCase {
  const char* name;
  std::vector<Footing> one;
  std::vector<Footing> other;
  bool shown;
};

// Doubt counts the other way from WritesInto. File 7 with no volume told meets file 7 of a known
// volume there, but is not shown to be the same file here. Devices and empty lists are not shown
// to be one file either, even when both sides are equal.
TEST(ShownToBeOneFile, OnlyOneFileToldByItsVolumeAndNumberOnBothSides) {
  const std::vector<OneFileCase> cases = {
      {"one file", {File(4, 7, true)}, {File(4, 7, true)}, true},
      {"two files of one volume", {File(4, 7, true)}, {File(4, 8, true)}, false},
      {"one number on two volumes", {File(4, 7, true)}, {File(5, 7, true)}, false},
      // Where a refusal must take the two to meet, a removal may not.
      {"a volume not told", {File(0, 7, true)}, {File(4, 7, true)}, false},
      {"a walk that gave up", {Unknown()}, {File(4, 7, true)}, false},
      {"a file that may be another as well", {File(4, 7, true), Unknown()}, {File(4, 7, true)}, false},
      {"a device", {Device(8, true)}, {Device(8, true)}, false},
      {"nothing known", {}, {}, false},
  };
  for (const OneFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownToBeOneFile(c.one, c.other), c.shown);
    // Being one file has no direction, so a doubt must count the same whichever list it stands in.
    EXPECT_EQ(ShownToBeOneFile(c.other, c.one), c.shown) << "the other way";
  }
}

}  // namespace
