// The rule that decides whether writing one place could change another,
// over footings of the test's own.
#include "writes_into.h"

#include <vector>

#include "gtest/gtest.h"

namespace {

Footing File(std::uint64_t volume, std::uint64_t number, bool whole) {
  return {.storage = {.is_device = false, .volume = volume, .file = number}, .whole = whole};
}

Footing Device(std::uint64_t number, bool whole) {
  return {.storage = {.is_device = true, .volume = number}, .whole = whole};
}

Footing Unknown() { return {.unknown = true}; }

// A part of disk 5 at bytes [start, start + length).
Footing OnDisk(std::uint64_t start, std::uint64_t length) {
  return {.storage = {.is_device = true, .volume = 5}, .whole = false, .extent = Extent{start, length}};
}

Footing Reached(Footing footing, Reach reach) {
  footing.reach = reach;
  return footing;
}

struct MeetingCase {
  const char* name;
  std::vector<Footing> destination;
  std::vector<Footing> source;
  bool writes_into;
};

TEST(WritesInto, MeetsWhereSomethingIsAllOfTheOneAndAllOrAPartOfTheOther) {
  // A file 7 on volume 1, which is a part of device 1; a loop device 9 over it.
  const Footing file = File(1, 7, true);
  const Footing its_device = Device(1, false);
  const std::vector<MeetingCase> cases = {
      {"one file", {file, its_device}, {file, its_device}, true},
      {"two files of one file system", {File(1, 8, true), its_device}, {file, its_device}, false},
      {"the device under the source's file system", {Device(1, true)}, {file, its_device}, true},
      {"a loop device over the source", {Device(9, true), File(1, 7, true), its_device}, {file, its_device}, true},
      {"two partitions of one disk", {Device(2, true), Device(5, false)}, {Device(3, true), Device(5, false)}, false},
      {"a device and a file of the same numbers", {Device(7, true)}, {File(7, 0, true)}, false},
      {"the same number on another volume", {File(2, 7, true)}, {file}, false},
      {"a volume that was not told: the file numbers decide", {File(0, 7, true)}, {file}, true},
      {"a walk that gave up on the destination's side", {File(3, 3, true), Unknown()}, {file}, true},
      {"a walk that gave up on the source's side", {File(3, 3, true)}, {file, Unknown()}, true},
      {"nothing known of the destination", {}, {file}, false},
  };
  for (const MeetingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WritesInto(c.destination, c.source), c.writes_into);
  }
}

TEST(WritesInto, PartsMeetWhereTheirExtentsMayShareAByte) {
  const Footing on_whole_disk = Device(5, false);  // a file system over all of disk 5
  const std::vector<MeetingCase> cases = {
      {"two partitions apart", {Device(2, true), OnDisk(0, 100)}, {Device(3, true), OnDisk(100, 100)}, false},
      {"two partitions that overlap", {Device(2, true), OnDisk(0, 101)}, {Device(3, true), OnDisk(100, 100)}, true},
      {"a partition over a file system on the whole disk",
       {Device(2, true), OnDisk(0, 100)},
       {File(5, 7, true), on_whole_disk},
       true},
      {"a file system on the whole disk under a partition",
       {File(5, 7, true), on_whole_disk},
       {Device(2, true), OnDisk(0, 100)},
       true},
      {"two files of a file system on the whole disk",
       {File(5, 8, true), on_whole_disk},
       {File(5, 7, true), on_whole_disk},
       false},
  };
  for (const MeetingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WritesInto(c.destination, c.source), c.writes_into);
  }
}

TEST(WritesInto, ALayerOnlyReadIsNeverWrittenAndACopyUpChangesOnlyWhatIsPutThereByAnotherWay) {
  const Footing lower = File(1, 7, true);
  const Footing upper_folder = File(2, 3, true);
  const std::vector<MeetingCase> cases = {
      {"a write through the overlay to a file its lower layer holds",
       {Reached(lower, Reach::OnlyRead)},
       {lower},
       false},
      {"a write to the lower file a file shows", {lower}, {Reached(lower, Reach::OnlyRead)}, true},
      {"a new file in the upper folder of a file shown",
       {upper_folder},
       {Reached(upper_folder, Reach::CopyUpFolder)},
       true},
      {"one file copied up beside another shown from below",
       {Reached(upper_folder, Reach::CopyUpFolder)},
       {Reached(upper_folder, Reach::CopyUpFolder)},
       false},
      {"a copy-up into the folder a source is in", {Reached(upper_folder, Reach::CopyUpFolder)}, {upper_folder}, true},
  };
  for (const MeetingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WritesInto(c.destination, c.source), c.writes_into);
  }
}

}  // namespace
